// Filled figures too large for one SVG element (the SVG stand-in library).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tovu {

// A figure as the library received it: one type per point (0 the first
// point of a subpath, 1 the end of a line, 2 a Bezier point, in threes after
// the current point). Every subpath is closed.
struct Figure {
  std::vector<int32_t> xy;
  std::vector<uint8_t> types;
};

// Points of one element written for a large figure.
constexpr size_t kFigurePiecePoints = 3000;
// Path data of a figure written as one element, in bytes; larger figures
// go in pieces (SVG readers over libxml2 fail on a document of a few very
// long attributes, and on any attribute of 10 MB).
constexpr size_t kFigureMaxBytes = 64 * 1024;

// Writes the figure as several path elements, each with the attributes
// `attrs` (fill colour and opacity) and at most about kFigurePiecePoints
// points, filling together what the figure fills under its rule:
// subpaths are put in groups whose boxes are apart, so that every group
// fills alone what it fills in the whole (packed into elements as they
// fit); a group still too large is written as its pixel set on the
// picture's grid (vdc: x0, y0, x1, y1), as outlines cut into bands of rows.
// Returns the number of elements written.
size_t WriteLargeFigure(FILE* svg, const Figure& figure, bool nonZero, const std::string& attrs,
                        const int vdc[4]);

}  // namespace tovu

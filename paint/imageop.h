// The image operators: image, imagemask and colorimage in their operand
// and dictionary forms (ImageType 1, 3 and 4), and the drawing step they
// share. Each form reads its operands into an ImageInfo, turns the data
// source into a stream (paint/imgstream.h), draws the image through a
// temporary output device object (paint/dvzmu.h) and then reads and drops
// the rest of the image's data, so the program goes on after the data
// whatever was drawn, also on the null device.
//
// Every size a document gives is checked before anything is popped:
// negative widths or heights and depths outside 1, 2, 4, 8, 12 and 16
// raise rangecheck, sizes beyond kImageMaxSide or kImageMaxDataBytes raise
// limitcheck.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "interp/interp.h"
#include "interp/psobj.h"

// The largest width or height of an image a document may ask for, and
// the most data one image may have (its rows are read to their end even
// when nothing is drawn, so this bounds the work of one operator).
constexpr int32_t kImageMaxSide = 1 << 24;
constexpr int64_t kImageMaxDataBytes = int64_t{1} << 32;

RT_EXPORT void psimage(InterpContext* context);
RT_EXPORT void psimagemask(InterpContext* context);
RT_EXPORT void pscolorimage(InterpContext* context);

// The common tail of the forms other than ImageType 3: the data source(s)
// as a stream, drawn with the image matrix, the rest of the data dropped.
RT_EXPORT void image_render(InterpContext* context, ImageInfo* info, const PsObject* dataSource,
                            int multipleSources, const float imageMatrix[6]);
// Places and draws an image source (borrowed) with the image matrix.
void psimage_draw(InterpContext* context, ImageSource* source, const float imageMatrix[6]);
// The cell callback of images the device cannot take: cells are collected
// into the current path and filled colour by colour.
int psimage_cellproc(void* context, const int32_t* corners, const double* values, int32_t ncomps);
// Reads an image dictionary: Width, Height, BitsPerComponent, ImageMatrix,
// DataSource, Decode, MultipleDataSources.
void psimage_readdict(InterpContext* context, const PsObject* dict, ImageInfo* out,
                      float matrix[6], PsObject* dataSource, uint32_t* multipleSources);

// Registers image (86), imagemask (87) and colorimage (267).
extern "C" void OpImageRegister(InterpContext* context);

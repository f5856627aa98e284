// Builds the stroke-font files of the filter and appends the library's data
// files to its shared library as resources (type 2, id = built-in index + 1):
//
//   vomex_resources append LIBRARY DVRDEF JHF   appends "dvrdef.dat", "fi.dat", "f9.dat"
//   vomex_resources write DIR JHF               writes fi.dat and f9.dat into DIR
//
// "fi.dat" (the index) holds the 32 device fonts; their advance widths come
// from the standard fonts' metrics the library carries (faces without their
// own metrics take those of the nearest standard face), and every font names
// outline file 9. "f9.dat" holds the outlines of codes 32..126 made from a
// Hershey font file (JHF, Debian's hershey-fonts-data): each stroke becomes
// a move-to ('m') followed by line-to ('d') words, in 1/1000 em, y up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/wyxmodule.h"
#include "text/afm.h"

namespace {

using Words = std::vector<int16_t>;

std::string Bytes(const Words& w) {
  std::string out;
  for (int16_t v : w) {
    out += static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF);
    out += static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
  }
  return out;
}

// The standard face (gBuiltinFonts index) and a width scale of each of the
// 32 device fonts, in the order of the device font list.
struct Face {
  int font;
  double scale;
};
constexpr Face kFaces[32] = {
    {0, 1},  {3, 1},  {1, 1},  {2, 1},  {4, 1},    {7, 1},    {5, 1},    {6, 1},
    {12, 1}, {11, 1}, {9, 1},  {10, 1}, {8, 1},    {4, 1},    {7, 1},    {5, 1},
    {6, 1},  {9, 1},  {10, 1}, {12, 1}, {11, 1},   {4, 0.82}, {7, 0.82}, {5, 0.82},
    {6, 0.82}, {12, 1}, {11, 1}, {9, 1}, {10, 1},  {12, 1},   {11, 1},   {13, 1},
};

std::string MakeIndex() {
  Words w;
  w.push_back(32);
  for (const Face& f : kFaces) {
    const BuiltinFont& b = gBuiltinFonts[f.font];
    w.push_back(9);  // outline file f9.dat
    w.push_back((b.flags & kFontFlag_FixedPitch) ? 1 : 0);
    for (int i = 0; i < 4; ++i) w.push_back(b.bbox[i]);
    w.push_back(700);  // cap height
    w.push_back(500);  // x height
    w.push_back(b.ascender);
    w.push_back(b.descender);
    // Codes 0..255 are the first 256 glyph names of the face (the standard
    // encoding's order, or the symbol fonts' own codes).
    for (int c = 0; c < 256; ++c) {
      const int width = static_cast<uint32_t>(c) < b.count ? b.widths[c] : 0;
      w.push_back(static_cast<int16_t>(width * f.scale));
    }
  }
  return Bytes(w);
}

// Hershey glyphs: "NNNNNVVV" then pairs of characters, each minus 'R'; the
// first pair is the left and right side; " R" lifts the pen. A glyph may
// continue over several lines.
bool ReadHershey(const char* path, std::vector<std::string>* glyphs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line, pending;
  long want = -1;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (want < 0) {
      if (line.size() < 8) continue;
      want = std::strtol(line.substr(5, 3).c_str(), nullptr, 10) * 2;
      pending = line.substr(8);
    } else {
      pending += line;
    }
    if (static_cast<long>(pending.size()) >= want) {
      glyphs->push_back(pending.substr(0, static_cast<size_t>(want)));
      want = -1;
    }
  }
  return !glyphs->empty();
}

std::string MakeOutlines(const std::vector<std::string>& glyphs) {
  constexpr double kScale = 1000.0 / 30.0;  // Hershey units per em
  constexpr int kBaseline = 9;
  Words body;
  for (size_t g = 0; g < glyphs.size() && g < 95; ++g) {
    const std::string& s = glyphs[g];
    if (s.size() < 2) continue;
    const int left = s[0] - 'R', right = s[1] - 'R';
    Words outline;
    bool penUp = true;
    for (size_t i = 2; i + 1 < s.size(); i += 2) {
      if (s[i] == ' ' && s[i + 1] == 'R') {
        penUp = true;
        continue;
      }
      const int x = s[i] - 'R', y = s[i + 1] - 'R';
      outline.push_back(penUp ? 'm' : 'd');
      outline.push_back(static_cast<int16_t>((x - left) * kScale));
      outline.push_back(static_cast<int16_t>((kBaseline - y) * kScale));
      penUp = false;
    }
    body.push_back(static_cast<int16_t>(32 + g));
    body.push_back(static_cast<int16_t>((right - left) * kScale));
    body.push_back(static_cast<int16_t>(outline.size()));
    body.insert(body.end(), outline.begin(), outline.end());
  }
  Words w;
  w.push_back(static_cast<int16_t>(10 + body.size()));
  const int16_t header[9] = {0, -100, -250, 1100, 900, 700, 467, 750, -250};
  w.insert(w.end(), header, header + 9);
  w.insert(w.end(), body.begin(), body.end());
  if (w.size() > 32767) return {};
  return Bytes(w);
}

bool Append(const char* library, uint32_t id, const std::string& data) {
  WyxResource r{};
  r.type = 2;
  r.id = id;
  r.length = data.size();
  r.data = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()));
  return wyxAddResource(library, &r, 0644) == 0;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "append") == 0 && argc == 5) {
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream dvr;
    dvr << in.rdbuf();
    std::vector<std::string> glyphs;
    if (!in || !ReadHershey(argv[4], &glyphs)) {
      std::fprintf(stderr, "vomex_resources: cannot read %s or %s\n", argv[3], argv[4]);
      return 1;
    }
    const std::string f9 = MakeOutlines(glyphs);
    if (f9.empty() || !Append(argv[2], 1, dvr.str()) || !Append(argv[2], 5, MakeIndex()) ||
        !Append(argv[2], 14, f9)) {
      std::fprintf(stderr, "vomex_resources: cannot append to %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    std::vector<std::string> glyphs;
    if (!ReadHershey(argv[3], &glyphs)) return 1;
    const std::string dir = argv[2];
    return WriteFile(dir + "/fi.dat", MakeIndex()) && WriteFile(dir + "/f9.dat", MakeOutlines(glyphs))
               ? 0
               : 1;
  }
  std::fputs("usage: vomex_resources append LIBRARY DVRDEF JHF | write DIR JHF\n", stderr);
  return 2;
}

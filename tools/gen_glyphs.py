#!/usr/bin/env python3
"""Generates the constant glyph-name, encoding and font-metric tables of text/.

Outputs (committed, so that a build never needs the inputs):
  text/glyphnames_data.inc  the glyph list, by name and by value
  text/encodings_data.inc   the built-in simple-font encodings and the
                           Macintosh glyph names
  text/afm_data.inc         ascender, descender, bounding box and advance
                           widths of the fourteen standard fonts

Inputs, all public:
  - the Adobe Glyph List 2.0 and the ITC Zapf Dingbats glyph list
    (Debian package aglfn: /usr/share/aglfn/glyphlist.txt, zapfdingbats.txt);
  - the Adobe Core 14 font metrics files, the versions whose text fonts cover
    315 glyphs (Debian package ruby-prawn: /usr/share/ruby-prawn/fonts/*.afm).
    StandardEncoding is read from the C codes of the text fonts, the Symbol
    and ZapfDingbats encodings from the C codes of those fonts;
  - MacRomanEncoding and MacExpertEncoding as published in the PDF Reference,
    Appendix D, read from the copies in Debian package python3-reportlab
    (reportlab/pdfbase/_fontdata_enc_macroman.py, _fontdata_enc_macexpert.py);
  - ISOLatin1Encoding, transcribed from the PostScript Language Reference
    into tools/data/isolatin1-encoding.tsv;
  - WinAnsiEncoding, WinAnsiMSEncoding, PDFDocEncoding and the further names
    of FullStandardEncoding are built here from the tables above and the
    lists below.

Every table's size is checked while generating; the tests check them again.

Usage: tools/gen_glyphs.py [--aglfn DIR] [--afm DIR] [--reportlab DIR] [--out DIR]
"""

import argparse
import ast
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ISOLATIN1_TSV = os.path.join(ROOT, "tools", "data", "isolatin1-encoding.tsv")

TEXT_FONTS = [
    "Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman",
]
# Table order of the built-in font records, with their font-descriptor flags
# (1 fixed pitch, 2 serif, 4 symbolic, 32 nonsymbolic, 64 italic,
# 0x40000 force bold).
FONTS = [
    ("Courier", 0x21), ("Courier-Bold", 0x40021), ("Courier-BoldOblique", 0x40061),
    ("Courier-Oblique", 0x61), ("Helvetica", 0x20), ("Helvetica-Bold", 0x40020),
    ("Helvetica-BoldOblique", 0x40060), ("Helvetica-Oblique", 0x60), ("Symbol", 4),
    ("Times-Bold", 0x40022), ("Times-BoldItalic", 0x40062), ("Times-Italic", 0x62),
    ("Times-Roman", 0x22), ("ZapfDingbats", 4),
]

# WinAnsiEncoding codes 128-159.
WINANSI_128 = """
Euro bullet quotesinglbase florin quotedblbase ellipsis dagger daggerdbl
circumflex perthousand Scaron guilsinglleft OE bullet Zcaron bullet
bullet quoteleft quoteright quotedblleft quotedblright bullet endash emdash
tilde trademark scaron guilsinglright oe bullet zcaron Ydieresis
""".split()
# Codes of WinAnsiEncoding that carry "bullet" but no glyph of their own;
# WinAnsiMSEncoding leaves them (and 0-31) empty.
WINANSI_BULLETS = list(range(32)) + [127, 129, 141, 143, 144, 157]

# PDFDocEncoding codes 24-31 and 128-158.
PDFDOC_24 = "breve caron circumflex dotaccent hungarumlaut ogonek ring tilde".split()
PDFDOC_128 = """
bullet dagger daggerdbl ellipsis emdash endash florin fraction guilsinglleft
guilsinglright minus perthousand quotedblbase quotedblleft quotedblright
quoteleft quoteright quotesinglbase trademark fi fl Lslash OE Scaron
Ydieresis Zcaron dotlessi lslash oe scaron zcaron
""".split()

# MacGlyphNames: MacRomanEncoding with these codes filled or changed (the
# Mac OS Roman character set).
MAC_GLYPH_CHANGES = {
    173: "notequal", 176: "infinity", 178: "lessequal", 179: "greaterequal",
    182: "partialdiff", 183: "summation", 184: "product", 185: "pi",
    186: "integral", 189: "Omega", 195: "radical", 197: "approxequal",
    198: "Delta", 215: "lozenge", 219: "Euro", 240: "apple",
}

# Expected sizes (named entries of each table).
EXPECT = {
    "glyphlist": 4401, "dingbats": 201,
    "StandardEncoding": 149, "MacRomanEncoding": 208, "ISOLatin1Encoding": 205,
    "MacExpertEncoding": 165, "SymbolEncoding": 190, "ZapfDingbatsEncoding": 202,
    "FullStandardExtra": 166, "TextGlyphs": 315,
}


def fail(msg):
    sys.exit("gen_glyphs: " + msg)


# ---------------------------------------------------------------------------
# Inputs

def read_glyph_list(path):
    """name -> list of code points, in file order."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, values = line.split(";")
            if name in out:
                fail(f"{path}: {name} listed twice")
            out[name] = [int(v, 16) for v in values.split()]
    return out


def read_afm(path):
    """Returns (header dict, list of (code, width, name)) in file order."""
    header = {}
    chars = []
    in_metrics = False
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if line.startswith("StartCharMetrics"):
                in_metrics = True
                header["StartCharMetrics"] = int(line.split()[1])
                continue
            if line.startswith("EndCharMetrics"):
                in_metrics = False
                continue
            if in_metrics:
                fields = {}
                for item in line.split(";"):
                    item = item.split()
                    if item:
                        fields[item[0]] = item[1:]
                if "C" not in fields or "WX" not in fields or "N" not in fields:
                    fail(f"{path}: unreadable metrics line {line!r}")
                chars.append((int(fields["C"][0]), int(fields["WX"][0]), fields["N"][0]))
                continue
            key, _, value = line.partition(" ")
            if key in ("FontName", "Ascender", "Descender", "FontBBox", "EncodingScheme"):
                header[key] = value.strip()
    if header.get("StartCharMetrics") != len(chars):
        fail(f"{path}: StartCharMetrics {header.get('StartCharMetrics')} but {len(chars)} lines")
    return header, chars


def read_python_tuple(path, variable):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == variable for t in node.targets):
            value = ast.literal_eval(node.value)
            if len(value) != 256:
                fail(f"{path}: {variable} has {len(value)} entries")
            return list(value)
    fail(f"{path}: no {variable}")


def read_code_tsv(path):
    table = [None] * 256
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            code, name = line.split("\t")
            code = int(code, 8)
            if table[code] is not None:
                fail(f"{path}: code {code:o} listed twice")
            table[code] = name
    return table


def count(table):
    return sum(1 for n in table if n is not None)


def expect(what, n):
    if EXPECT[what] != n:
        fail(f"{what}: expected {EXPECT[what]}, found {n}")


# ---------------------------------------------------------------------------
# Building

def build_glyph_list(aglfn_dir):
    agl = read_glyph_list(os.path.join(aglfn_dir, "glyphlist.txt"))
    zapf = read_glyph_list(os.path.join(aglfn_dir, "zapfdingbats.txt"))
    expect("dingbats", len(zapf))
    glyphs = {}
    for name, values in list(agl.items()) + list(zapf.items()):
        if len(values) != 1:
            continue  # names of several code points are left out
        if name in glyphs:
            fail(f"glyph list: {name} twice")
        value = values[0]
        if not 0 < value <= 0xFFFF:
            fail(f"glyph list: {name} has value {value:X}")
        glyphs[name] = value
    expect("glyphlist", len(glyphs))
    by_name = sorted(glyphs.items(), key=lambda e: e[0].encode("ascii"))
    position = {name: i for i, (name, _) in enumerate(by_name)}
    by_value = sorted(((v, n) for n, v in glyphs.items()), key=lambda e: (e[0], e[1].encode("ascii")))
    return glyphs, by_name, [(v, position[n]) for v, n in by_value]


def build_encodings(afm, reportlab_dir):
    # StandardEncoding: the C codes of the text fonts, which must agree.
    standard = None
    text_names = None
    for font in TEXT_FONTS:
        header, chars = afm[font]
        if header.get("EncodingScheme") != "AdobeStandardEncoding":
            fail(f"{font}: encoding scheme {header.get('EncodingScheme')}")
        table = [None] * 256
        for code, _, name in chars:
            if code >= 0:
                table[code] = name
        names = sorted(n for _, _, n in chars)
        if standard is None:
            standard, text_names = table, names
        elif table != standard or names != text_names:
            fail(f"{font}: glyph set or encoding differs from {TEXT_FONTS[0]}")
    expect("StandardEncoding", count(standard))
    expect("TextGlyphs", len(text_names))
    standard[0] = ".notdef"

    # FullStandardEncoding: StandardEncoding, then the text fonts' further
    # glyphs in byte order.
    in_standard = set(n for n in standard if n)
    extra = sorted((n for n in text_names if n not in in_standard), key=lambda n: n.encode("ascii"))
    expect("FullStandardExtra", len(extra))
    full = standard + extra

    isolatin1 = read_code_tsv(ISOLATIN1_TSV)
    expect("ISOLatin1Encoding", count(isolatin1))

    winansi = [None] * 256
    for code in range(32, 127):
        winansi[code] = standard[code]
    winansi[39] = "quotesingle"
    winansi[96] = "grave"
    winansi[128:160] = WINANSI_128
    winansi[160:256] = isolatin1[160:256]
    for code in WINANSI_BULLETS:
        winansi[code] = "bullet"
    if count(winansi) != 256:
        fail("WinAnsiEncoding has gaps")

    winansi_ms = list(winansi)
    for code in WINANSI_BULLETS:
        winansi_ms[code] = None

    pdfdoc = [None] * 256
    pdfdoc[24:32] = PDFDOC_24
    pdfdoc[32:127] = winansi[32:127]
    pdfdoc[128:159] = PDFDOC_128
    pdfdoc[160] = "Euro"
    pdfdoc[161:256] = isolatin1[161:256]

    rl = os.path.join(reportlab_dir, "_fontdata_enc_%s.py")
    macroman = read_python_tuple(rl % "macroman", "MacRomanEncoding")
    expect("MacRomanEncoding", count(macroman))
    macexpert = read_python_tuple(rl % "macexpert", "MacExpertEncoding")
    expect("MacExpertEncoding", count(macexpert))

    # Built-in encodings of the symbol fonts. The metrics file of Symbol
    # leaves "apple" unencoded; the Symbol encoding vector of the PostScript
    # Language Reference (Appendix E) has it at octal 360.
    symbol = [None] * 256
    for code, _, name in afm["Symbol"][1]:
        if code >= 0:
            symbol[code] = name
    if symbol[0o360] is not None:
        fail("Symbol: code 240 already taken")
    symbol[0o360] = "apple"
    expect("SymbolEncoding", count(symbol))
    zapf = [None] * 256
    for code, _, name in afm["ZapfDingbats"][1]:
        if code >= 0:
            zapf[code] = name
    expect("ZapfDingbatsEncoding", count(zapf))

    mac_glyphs = list(macroman)
    for code, name in MAC_GLYPH_CHANGES.items():
        mac_glyphs[code] = name

    # (id, C name, PostScript name, names, has standard codes)
    tables = [
        (1, "Standard", "StandardEncoding", standard, False),
        (2, "MacRoman", "MacRomanEncoding", macroman, True),
        (3, "WinAnsi", "WinAnsiEncoding", winansi, True),
        (4, "WinAnsiMS", "WinAnsiMSEncoding", winansi_ms, True),
        (5, "PdfDoc", "PDFDocEncoding", pdfdoc, False),
        (6, "ISOLatin1", "ISOLatin1Encoding", isolatin1, True),
        (7, "MacExpert", "MacExpertEncoding", macexpert, False),
        (8, "Symbol", "SymbolEncoding", symbol, False),
        (9, "ZapfDingbats", "ZapfDingbatsEncoding", zapf, False),
        (None, "FullStandard", "FullStandardEncoding", full, False),
    ]
    return tables, full, mac_glyphs, isolatin1, winansi


def sort_index(names):
    return sorted(range(len(names)),
                  key=lambda c: (names[c] is not None, (names[c] or "").encode("ascii"), c))


def standard_codes(cname, names, full):
    position = {}
    for i, n in enumerate(full):
        position.setdefault(n, i)
    out = []
    for code, name in enumerate(names):
        if name is None or (cname == "WinAnsi" and code < 32):
            out.append(code)
        elif name in position:
            out.append(position[name])
        else:
            fail(f"{cname}: {name} is not in FullStandardEncoding")
    return out


def unicode_values(cname, names, glyphs):
    out = [glyphs.get(n, 0) if n is not None else 0 for n in names]
    if cname == "WinAnsi":
        out[0:32] = [0] * 32
    if cname == "PdfDoc":
        for code in (9, 10, 13):
            if names[code] is not None:
                fail("PDFDocEncoding: code %d is named" % code)
            out[code] = code
    return out


# ---------------------------------------------------------------------------
# Output

HEADER = """// Generated by tools/gen_glyphs.py. Do not edit.
// {what}
"""


def c_string(s):
    if s is None:
        return "nullptr"
    if not re.fullmatch(r"[!#-\[\]-~]*", s):
        fail(f"unexpected characters in {s!r}")
    return '"' + s + '"'


def wrap(items, indent="    ", width=100):
    lines, line = [], indent
    for item in items:
        piece = item + ","
        if len(line) + len(piece) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += piece + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def write_glyph_list(path, by_name, by_value):
    out = [HEADER.format(what="The Adobe Glyph List 2.0 (names of one code point) and the ITC Zapf Dingbats\n"
                         "// glyph list: by name in byte order, and by value, then name, with the\n"
                         "// position of each entry in the by-name list. Included by glyphnames.cpp.")]
    if len(by_name) != len(by_value):
        fail("the two orders of the glyph list differ in length")
    out.append(f"static const GlyphListEntry kByName[{len(by_name)}] = {{")
    out.append(wrap(f'{{{c_string(n)}, 0x{v:04X}}}' for n, v in by_name))
    out.append("};\n")
    out.append(f"static const GlyphValueEntry kByValue[{len(by_value)}] = {{")
    out.append(wrap(f"{{0x{v:04X}, {p}}}" for v, p in by_value))
    out.append("};\n")
    out.append(f"const GlyphListTable GlyphList = {{kByName, kByValue, {len(by_name)}}};")
    write(path, "\n".join(out) + "\n")


def write_encodings(path, tables, glyphs, full, mac_glyphs):
    out = [HEADER.format(what="Built-in simple-font encodings: glyph names, sort index by name, standard\n"
                         "// codes (positions in FullStandardEncoding) and Unicode values of each\n"
                         "// code; the Macintosh glyph names. Included by encodings.cpp.")]
    records = []
    for tid, cname, psname, names, has_std in tables:
        n = len(names)
        # The name lists of the built-in fonts are shared with afm_data.inc.
        shared = cname in ("FullStandard", "Symbol", "ZapfDingbats")
        arr = f"g{cname}GlyphNames" if shared else f"k{cname}Names"
        storage = "" if shared else "static "
        out.append(f"// {psname}: {count(names)} names")
        out.append(f"{storage}const char* const {arr}[{n}] = {{")
        out.append(wrap(c_string(s) for s in names))
        out.append("};")
        out.append(f"static const uint16_t k{cname}Sort[{n}] = {{")
        out.append(wrap(str(c) for c in sort_index(names)))
        out.append("};")
        std = "nullptr"
        if has_std:
            out.append(f"static const uint16_t k{cname}Std[256] = {{")
            out.append(wrap(str(c) for c in standard_codes(cname, names, full)))
            out.append("};")
            std = f"k{cname}Std"
        out.append(f"static const uint16_t k{cname}Unicode[{n}] = {{")
        out.append(wrap(f"0x{u:04X}" for u in unicode_values(cname, names, glyphs)))
        out.append("};")
        records.append(f'const EncodingTable g{cname}Encoding = {{"{psname}", {arr}, {n},\n'
                       f'    k{cname}Sort, {std}, k{cname}Unicode}};')
        out.append("")
    out.extend(records)
    out.append("")
    out.append("// MacGlyphNames: MacRomanEncoding with the Mac OS Roman symbols filled in.")
    out.append("const char* const MacGlyphNames[256] = {")
    out.append(wrap(c_string(s) for s in mac_glyphs))
    out.append("};")
    write(path, "\n".join(out) + "\n")


def write_afm(path, afm, tables):
    names_of = {cname: names for _, cname, _, names, _ in tables}
    out = [HEADER.format(what="Metrics of the fourteen standard fonts from the Adobe Core 14 AFM files:\n"
                         "// advance widths per entry of each font's glyph-name list (0: no glyph).\n"
                         "// Included by afm.cpp.")]
    records = []
    for index, (font, flags) in enumerate(FONTS):
        header, chars = afm[font]
        if header.get("FontName") != font:
            fail(f"{font}: FontName {header.get('FontName')}")
        if font == "Symbol":
            list_name, names = "gSymbolGlyphNames", names_of["Symbol"]
        elif font == "ZapfDingbats":
            list_name, names = "gZapfDingbatsGlyphNames", names_of["ZapfDingbats"]
        else:
            list_name, names = "gFullStandardGlyphNames", names_of["FullStandard"]
        width = {}
        for _, wx, name in chars:
            if not 0 <= wx <= 0xFFFF:
                fail(f"{font}: width {wx} of {name}")
            width[name] = wx
        widths = [width.get(n, 0) if n is not None else 0 for n in names]
        covered = sum(1 for n in names if n in width)
        if covered != len(width):
            fail(f"{font}: {len(width) - covered} glyphs outside its glyph-name list")
        bbox = [int(v) for v in header["FontBBox"].split()]
        # The symbol fonts' metrics give no ascender or descender; their
        # bounding box stands in.
        asc = int(header.get("Ascender", bbox[3]))
        desc = int(header.get("Descender", bbox[1]))
        ident = re.sub(r"[^A-Za-z]", "", font)
        out.append(f"// {font}: {covered} glyphs")
        out.append(f"static const uint16_t k{ident}Widths[{len(names)}] = {{")
        out.append(wrap(str(w) for w in widths))
        out.append("};")
        records.append(f'    {{"{font}", {asc}, {desc}, {{{bbox[0]}, {bbox[1]}, {bbox[2]}, {bbox[3]}}},\n'
                       f'     k{ident}Widths, {list_name}, {len(names)}, 0x{flags:X}}},')
    out.append("")
    out.append(f"const BuiltinFont gBuiltinFonts[{len(FONTS)}] = {{")
    out.extend(records)
    out.append("};")
    write(path, "\n".join(out) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--aglfn", default="/usr/share/aglfn")
    ap.add_argument("--afm", default="/usr/share/ruby-prawn/fonts")
    ap.add_argument("--reportlab", default="/usr/lib/python3/dist-packages/reportlab/pdfbase")
    ap.add_argument("--out", default=os.path.join(ROOT, "text"))
    args = ap.parse_args()

    glyphs, by_name, by_value = build_glyph_list(args.aglfn)
    afm = {font: read_afm(os.path.join(args.afm, font + ".afm")) for font, _ in FONTS}
    tables, full, mac_glyphs, _, _ = build_encodings(afm, args.reportlab)

    write_glyph_list(os.path.join(args.out, "glyphnames_data.inc"), by_name, by_value)
    write_encodings(os.path.join(args.out, "encodings_data.inc"), tables, glyphs, full, mac_glyphs)
    write_afm(os.path.join(args.out, "afm_data.inc"), afm, tables)


if __name__ == "__main__":
    main()

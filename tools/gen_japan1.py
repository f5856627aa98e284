#!/usr/bin/env python3
"""Generates the writing-direction flags of the Adobe-Japan1 CIDs 0..8719.

Output (committed, so that a build never needs the inputs):
  fonts/japan1_flags.inc   one byte per CID, read by the output device's
                           text path (fonts/dvzmu_text.cpp)

Flag bits (a CID may carry several):
  0x01  a glyph with a vertical form, or a proportional or half-width glyph
        whose full-width twin has one: drawn with the horizontal font in
        vertical writing (the vertical form, where wanted, is already in
        the text)
  0x02  a vertical form: drawn with the vertical font in horizontal writing
  0x04  a glyph set sideways in vertical writing (proportional and
        half-width Latin and katakana, Greek, Cyrillic, symbols that Unicode
        orients rotated): drawn with the horizontal font in vertical writing

Inputs, all public:
  - the Adobe-Japan1 CMaps of Debian package poppler-data
    (/usr/share/poppler/cMap/Adobe-Japan1): every -V CMap against its -H
    twin gives the vertical forms (the CIDs the -V CMap maps a code to where
    the -H CMap maps it elsewhere) and their horizontal originals;
    Adobe-Japan1-UCS2 gives the Unicode value of each CID;
  - the Vertical_Orientation property of the Unicode Character Database,
    Debian package unicode-data (/usr/share/unicode/VerticalOrientation.txt);
  - the documented ranges of the table, below (KNOWN_*): they are taken as
    they stand and checked against the data.

Rules (each bit is the union of its documented ranges and what the data
give; derived CIDs never extend a documented range, which is a maximal run):
  0x02  the documented ranges (the complete list); each must be a vertical
        form of the CMaps.
  0x01  the documented ranges, the horizontal originals, and each CID
        below 633 (proportional and half-width) that is not itself an
        original or a vertical form and whose Unicode value is that of an
        original.
  0x04  the documented ranges, and each full-width CID (633 and above) whose
        Unicode value is oriented R (rotated), that is neither a horizontal
        original nor a vertical form.

Usage: tools/gen_japan1.py [--cmaps DIR] [--unicode FILE] [--out FILE]
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NCIDS = 8720
FULL_WIDTH_FIRST = 633

KNOWN_VERTICAL_IN_HORIZONTAL = [  # 0x02, the complete list
    (7887, 7888), (7890, 7893), (7895, 7902), (7905, 7941), (7943, 7943), (7945, 7945),
    (7947, 7948), (7950, 7951), (7953, 7954), (7956, 7956), (8268, 8274), (8279, 8279),
    (8281, 8281), (8283, 8283), (8324, 8324), (8329, 8330), (8333, 8334), (8337, 8340),
    (8343, 8344), (8347, 8350), (8353, 8353), (8356, 8358),
]
KNOWN_TWIN_OF_VERTICAL = [  # 0x01, some of its ranges (narrow twins)
    (98, 98), (108, 108), (124, 124), (155, 155), (393, 393), (423, 423), (501, 501),
    (506, 513),
]
KNOWN_SIDEWAYS = [  # 0x04, some of its ranges
    (1, 390), (429, 505), (599, 628), (1011, 1124), (7483, 7554), (7575, 7584), (7624, 7632),
]
# What the documentation says of the whole table.
KNOWN_RANGE_COUNTS = {0x01: 62, 0x02: 22, 0x04: 28}
KNOWN_ZERO_COUNT = 7224

TOKEN = re.compile(rb"<[0-9A-Fa-f]*>|/[^\s/<>\[\]()]+|\[|\]|\d+|[A-Za-z]\w*")


def tokens(path):
    with open(path, "rb") as f:
        return TOKEN.findall(f.read())


def read_cid_cmap(directory, name, cache):
    """Code (bytes, value) -> CID of a CID-keyed CMap, following usecmap."""
    if name in cache:
        return cache[name]
    mapping = {}
    toks = tokens(os.path.join(directory, name))
    mode = None
    i = 0
    while i < len(toks):
        t = toks[i]
        if t == b"usecmap":
            mapping.update(read_cid_cmap(directory, toks[i - 1][1:].decode(), cache))
        elif t in (b"begincidrange", b"begincidchar", b"beginnotdefrange", b"beginnotdefchar"):
            mode = t
        elif t.startswith(b"end"):
            mode = None
        elif t.startswith(b"<") and mode in (b"begincidrange", b"beginnotdefrange"):
            if mode == b"begincidrange":
                lo, hi, cid = int(t[1:-1], 16), int(toks[i + 1][1:-1], 16), int(toks[i + 2])
                for k in range(lo, hi + 1):
                    mapping[(len(t) - 2, k)] = cid + k - lo
            i += 3
            continue
        elif t.startswith(b"<") and mode in (b"begincidchar", b"beginnotdefchar"):
            if mode == b"begincidchar":
                mapping[(len(t) - 2, int(t[1:-1], 16))] = int(toks[i + 1])
            i += 2
            continue
        i += 1
    cache[name] = mapping
    return mapping


def read_to_unicode(path):
    """CID -> Unicode text (hex string) of a ToUnicode-style CMap."""
    toks = tokens(path)
    mapping = {}
    mode = None
    i = 0
    while i < len(toks):
        t = toks[i]
        if t in (b"beginbfchar", b"beginbfrange"):
            mode = t
        elif t.startswith(b"end"):
            mode = None
        elif t.startswith(b"<") and mode == b"beginbfchar":
            mapping[int(t[1:-1], 16)] = toks[i + 1][1:-1].decode().lower()
            i += 2
            continue
        elif t.startswith(b"<") and mode == b"beginbfrange":
            lo, hi = int(t[1:-1], 16), int(toks[i + 1][1:-1], 16)
            if toks[i + 2] == b"[":
                j, k = i + 3, lo
                while toks[j] != b"]":
                    mapping[k] = toks[j][1:-1].decode().lower()
                    j += 1
                    k += 1
                i = j + 1
                continue
            first = int(toks[i + 2][1:-1], 16)
            for k in range(lo, hi + 1):
                mapping[k] = "%04x" % (first + k - lo)
            i += 3
            continue
        i += 1
    return mapping


def read_orientation(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            cps, value = (x.strip() for x in line.split(";"))
            lo, _, hi = cps.partition("..")
            for cp in range(int(lo, 16), int(hi or lo, 16) + 1):
                table[cp] = value
    return table


def expand(ranges):
    return {c for lo, hi in ranges for c in range(lo, hi + 1)}


def runs(cids):
    out = []
    for c in sorted(cids):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def neighbours(ranges):
    return {c for lo, hi in ranges for c in (lo - 1, hi + 1)}


def vertical_pairs(directory):
    """The vertical forms and their horizontal originals."""
    cache = {}
    vertical, original = set(), set()
    for name in sorted(os.listdir(directory)):
        if name != "V" and not name.endswith("-V"):
            continue
        twin = "H" if name == "V" else name[:-1] + "H"
        if not os.path.exists(os.path.join(directory, twin)):
            continue
        v = read_cid_cmap(directory, name, cache)
        h = read_cid_cmap(directory, twin, cache)
        for code, cid in v.items():
            if code in h and h[code] != cid:
                vertical.add(cid)
                original.add(h[code])
    return vertical, original


def build(cmaps, unicode_file):
    vertical, original = vertical_pairs(cmaps)
    to_unicode = read_to_unicode(os.path.join(cmaps, "Adobe-Japan1-UCS2"))
    orientation = read_orientation(unicode_file)

    def single(cid):
        text = to_unicode.get(cid)
        return int(text, 16) if text and len(text) == 4 else None

    flags = [0] * NCIDS
    # 0x02: the vertical forms drawn in horizontal writing.
    bit2 = expand(KNOWN_VERTICAL_IN_HORIZONTAL)
    stray = sorted(bit2 - vertical)
    if stray:
        sys.exit("documented vertical forms the CMaps do not have: %s" % stray)
    # 0x01: the originals of vertical forms and their narrow twins.
    bit1 = expand(KNOWN_TWIN_OF_VERTICAL)
    blocked1 = neighbours(KNOWN_TWIN_OF_VERTICAL)
    bit1 |= {c for c in original if 0 < c < NCIDS and c not in blocked1}
    original_text = {to_unicode[c] for c in original if c < NCIDS and c in to_unicode}
    for cid in range(1, FULL_WIDTH_FIRST):
        if cid in original or cid in vertical or cid in blocked1:
            continue
        if to_unicode.get(cid) in original_text:
            bit1.add(cid)
    # 0x04: full-width glyphs Unicode sets sideways.
    bit4 = expand(KNOWN_SIDEWAYS)
    blocked4 = neighbours(KNOWN_SIDEWAYS) | bit2
    for cid in range(FULL_WIDTH_FIRST, NCIDS):
        if cid in original or cid in vertical or cid in blocked4:
            continue
        cp = single(cid)
        if cp is not None and orientation.get(cp, "R") == "R":
            bit4.add(cid)
    for bit, cids in ((0x01, bit1), (0x02, bit2), (0x04, bit4)):
        for c in cids:
            flags[c] |= bit
    flags[0] = 0
    return flags


def stats(flags):
    lines = []
    zero = sum(1 for f in flags if f == 0)
    lines.append("entries 0: %d (documented %d)" % (zero, KNOWN_ZERO_COUNT))
    for bit in (0x01, 0x02, 0x04):
        n = len(runs(c for c, f in enumerate(flags) if f & bit))
        lines.append("ranges with 0x%02x: %d (documented %d)" % (bit, n, KNOWN_RANGE_COUNTS[bit]))
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmaps", default="/usr/share/poppler/cMap/Adobe-Japan1")
    ap.add_argument("--unicode", default="/usr/share/unicode/VerticalOrientation.txt")
    ap.add_argument("--out", default=os.path.join(ROOT, "fonts", "japan1_flags.inc"))
    args = ap.parse_args()
    flags = build(args.cmaps, args.unicode)
    assert len(flags) == NCIDS
    summary = stats(flags)
    with open(args.out, "w", encoding="ascii") as out:
        out.write("// Generated by tools/gen_japan1.py; do not edit.\n")
        out.write("// Writing-direction flags of the Adobe-Japan1 CIDs 0..%d.\n" % (NCIDS - 1))
        for line in summary:
            out.write("// %s\n" % line)
        for i in range(0, NCIDS, 32):
            out.write(",".join(str(f) for f in flags[i:i + 32]) + ",\n")
    for line in summary:
        print(line)


if __name__ == "__main__":
    main()

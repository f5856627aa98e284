#!/usr/bin/env python3
"""Font fuzzer: writes PostScript jobs that build and show fonts of every
kind from mutated pieces, runs each through zmurun --trace under a time and
memory limit, and keeps every job that crashed, hung, ran out of memory,
leaked, failed an assertion or tripped the sanitizers.

  tools/fuzz_fonts.py run ZMURUN OUTDIR [--cases N] [--jobs J] [--seed S] [--per-job K]
                                        [--psimport 1]
  tools/fuzz_fonts.py gen SEED [K]        (prints the job of one seed)
  tools/fuzz_fonts.py check ZMURUN FILE [CAPS]  (runs one file, prints the verdict)
  tools/fuzz_fonts.py min ZMURUN FILE CAPS      (shrinks a finding to FILE.min.ps)

CAPS is a profile of the trace device (native, polygons, noclip or a file
of capability words) or "psimport": the job then goes through the whole
filter (the psimport host beside ZMURUN) with its output device. A job that
runs too long is sampled with gdb when it is there; the ones busy in the
region scanner are kept as timeout-rgn.

A job holds a few snippets; each snippet runs in its own save, stopped and
restore, so one that raises an error does not end the others. A case is one
snippet. Every job is reproducible from its seed.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

URW = "/usr/share/fonts/type1/urw-base35"
TTF_DIRS = ["/usr/share/fonts/truetype/liberation", "/usr/share/fonts/truetype/dejavu"]

# ----- the published Type 1 cipher -----------------------------------------------------------

def encrypt(plain, r, n=0, rnd=None):
    lead = bytes((rnd or random).randrange(256) for _ in range(max(n, 0)))
    out = bytearray()
    for p in lead + plain:
        c = p ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
        out.append(c)
    return bytes(out)


def decrypt(cipher, r, n=0):
    out = bytearray()
    for c in cipher:
        out.append(c ^ (r >> 8))
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return bytes(out[max(n, 0):])


def hexs(b):
    return "<" + b.hex() + ">"


def pstr(s):
    return "(" + s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"

# ----- Type 1 charstrings ----------------------------------------------------------------------

def cs_num(v):
    v = int(v)
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([247 + (v >> 8), v & 0xFF])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([251 + (v >> 8), v & 0xFF])
    return b"\xff" + struct.pack(">i", max(-2**31, min(2**31 - 1, v)))


OPS = {"hstem": [1], "vstem": [3], "vmoveto": [4], "rlineto": [5], "hlineto": [6],
       "vlineto": [7], "rrcurveto": [8], "closepath": [9], "callsubr": [10], "return": [11],
       "dotsection": [12, 0], "vstem3": [12, 1], "hstem3": [12, 2], "seac": [12, 6],
       "sbw": [12, 7], "div": [12, 12], "callothersubr": [12, 16], "pop": [12, 17],
       "setcurrentpoint": [12, 33], "hsbw": [13], "endchar": [14], "rmoveto": [21],
       "hmoveto": [22], "vhcurveto": [30], "hvcurveto": [31]}
ARGS = {"hstem": 2, "vstem": 2, "vmoveto": 1, "rlineto": 2, "hlineto": 1, "vlineto": 1,
        "rrcurveto": 6, "closepath": 0, "dotsection": 0, "vstem3": 6, "hstem3": 6,
        "rmoveto": 2, "hmoveto": 1, "vhcurveto": 4, "hvcurveto": 4, "div": 2}


SANE = [False]  # set while a font of well-formed pieces is being made


def rnum(R):
    if SANE[0]:
        return R.randint(-300, 300)
    k = R.random()
    if k < 0.7:
        return R.randint(-300, 300)
    if k < 0.85:
        return R.randint(-1200, 1200)
    if k < 0.95:
        return R.choice([0, 1, -1, 32767, -32768, 2**31 - 1, -2**31, 65536])
    return R.randint(-2**31, 2**31 - 1)


def cs_prog(R, nsubrs, body_only=False, depth=0):
    """A charstring program (plain bytes), mostly well formed."""
    out = bytearray()
    if not body_only:
        if R.random() < 0.9:
            out += cs_num(R.randint(-50, 100)) + cs_num(R.randint(0, 1000)) + bytes(OPS["hsbw"])
        else:
            out += b"".join(cs_num(rnum(R)) for _ in range(4)) + bytes(OPS["sbw"])
    if SANE[0] and not body_only:
        out += cs_num(R.randint(0, 300)) + cs_num(R.randint(0, 300)) + bytes(OPS["rmoveto"])
    for _ in range(R.randint(0, 14)):
        k = R.random()
        if SANE[0] and 0.78 <= k < 0.9:
            k = 0.3
        if SANE[0] and 0.72 <= k < 0.78:
            # hint replacement through subroutine 3
            out += cs_num(R.randrange(4, max(nsubrs, 5))) + cs_num(1) + cs_num(3)
            out += bytes(OPS["callothersubr"]) + bytes(OPS["pop"]) + bytes(OPS["callsubr"])
            continue
        if k < 0.55:
            op = R.choice([o for o in ARGS if o != "div"] if SANE[0] else list(ARGS))
            out += b"".join(cs_num(rnum(R)) for _ in range(ARGS[op])) + bytes(OPS[op])
        elif k < 0.65 and SANE[0]:
            if not body_only and nsubrs > 4:
                out += cs_num(R.randrange(4, nsubrs)) + bytes(OPS["callsubr"])
        elif k < 0.65 and nsubrs:
            n = R.randrange(nsubrs) if R.random() < 0.9 else rnum(R)
            out += cs_num(n) + bytes(OPS["callsubr"])
        elif k < 0.72:
            # flex
            out += cs_num(0) + cs_num(1) + bytes(OPS["callothersubr"])
            for _ in range(R.choice([7, 7, 7, 3, 9])):
                out += cs_num(rnum(R)) + cs_num(rnum(R)) + bytes(OPS["rmoveto"])
                out += cs_num(0) + cs_num(2) + bytes(OPS["callothersubr"])
            out += cs_num(50) + cs_num(rnum(R)) + cs_num(rnum(R)) + cs_num(3) + cs_num(0)
            out += bytes(OPS["callothersubr"])
            out += bytes(OPS["pop"]) + bytes(OPS["pop"]) + bytes(OPS["setcurrentpoint"])
        elif k < 0.78:
            # hint replacement or another othersubr
            o = R.choice([3, 3, 1, 0, 2, 4, 12, 13, 14, 15, 16, 17, 18, 19, 29, rnum(R)])
            na = R.randint(0, 6) if R.random() < 0.5 else R.choice([1, 2, 3, 255, 60])
            for _ in range(min(na, 24)):
                out += cs_num(rnum(R) if R.random() < 0.5 else R.randrange(max(nsubrs, 1)))
            out += cs_num(na) + cs_num(o) + bytes(OPS["callothersubr"])
            for _ in range(R.randint(0, 3)):
                out += bytes(OPS["pop"])
            if R.random() < 0.5 and nsubrs:
                out += bytes(OPS["callsubr"])
        elif k < 0.82 or SANE[0]:
            out += bytes(OPS["closepath"])
        elif k < 0.86:
            out += bytes([R.choice([0, 2, 15, 16, 17, 18, 19, 20, 23, 24, 25, 26, 27, 28, 29])])
        elif k < 0.88:
            out += bytes([12, R.randrange(256)])
        elif k < 0.9:
            out += b"".join(cs_num(rnum(R)) for _ in range(R.randint(20, 40)))
    if not body_only:
        if R.random() < 0.15:
            # accented character
            out += b"".join(cs_num(v) for v in (R.randint(-50, 200), R.randint(-100, 600),
                                                 R.randint(-100, 600),
                                                 R.choice([97, 98, 99, 65] if SANE[0] else
                                                          [97, 98, 99, 65, 0, 300, -1, 194]),
                                                 R.choice([97, 98, 99, 193] if SANE[0] else
                                                          [97, 98, 99, 193, 194, 0, 400])))
            out += bytes(OPS["seac"])
        else:
            out += bytes(OPS["endchar"])
    else:
        out += bytes(OPS["return"])
    return bytes(out)


def mutate_bytes(R, b, rate=None):
    if SANE[0]:
        return b
    b = bytearray(b)
    n = R.choice([0, 1, 1, 2, 3, 8]) if rate is None else rate
    for _ in range(n):
        k = R.random()
        if not b:
            b += bytes([R.randrange(256)])
            continue
        i = R.randrange(len(b))
        if k < 0.4:
            b[i] = R.randrange(256)
        elif k < 0.55:
            b[i] ^= 1 << R.randrange(8)
        elif k < 0.7:
            del b[i:i + R.randint(1, 8)]
        elif k < 0.8:
            b[i:i] = bytes(R.randrange(256) for _ in range(R.randint(1, 8)))
        elif k < 0.9:
            b = b[:i]
        else:
            j = R.randrange(len(b))
            b[i:i] = b[j:j + R.randint(1, 30)]
    return bytes(b)


# Binary tokens (IEEE reals, high byte first): not-a-number and infinity.
NAN = " \x8a\x7f\xc0\x00\x00 "
INF = " \x8a\x7f\x80\x00\x00 "


def rmatrix(R):
    k = R.random() * (0.5 if SANE[0] else 1)
    if k < 0.5:
        s = R.choice([0.001, 0.001, 0.01, 1, 0.0005])
        return "[%g 0 0 %g 0 0]" % (s, s)
    pool = ["0", "1", "-1", "0.001", "1e30", "-1e30", "1e-30", "1e38", "3.4e38", "1000", NAN, INF,
            "0.5", "2147483647", "-2147483648", "1e-38", "1e37"]
    vals = [R.choice(pool) for _ in range(6)]
    if R.random() < 0.1:
        return "[%s]" % " ".join(vals[:R.randint(0, 7)])
    if R.random() < 0.1:
        vals[R.randrange(6)] = R.choice(["/x", "(s)", "null", "[1]", "{}"])
    return "[%s]" % " ".join(vals)


def rbbox(R):
    k = R.random() * (0.6 if SANE[0] else 1)
    if k < 0.6:
        return "[0 -200 1000 900]"
    if k < 0.7:
        return "[0 0 0 0]"
    if k < 0.8:
        return "[-1e30 -1e30 1e30 1e30]"
    if k < 0.9:
        return "{%d %d %d %d}" % tuple(rnum(R) for _ in range(4))
    return R.choice(["[]", "[1 2 3]", "null", "[(a) 1 2 3]", "[1e38 1e38 -1e38 -1e38]"])


NAMES = ["a", "b", "c", "A", "B", "space", "Aacute", "aacute", "acute", "grave"]


def encoding_src(R):
    k = R.random() * (0.5 if SANE[0] else 1)
    if SANE[0] and k > 0.4:
        k = 0.6
    if k < 0.4:
        return "StandardEncoding"
    if k < 0.5:
        return "ISOLatin1Encoding"
    if k < 0.55:
        return R.choice(["[]", "null", "[/a /b]", "1", "(abc)"])
    e = "256 array 0 1 255 {1 index exch /.notdef put} for "
    for code, name in ((97, "a"), (98, "b"), (99, "c"), (65, "A"), (66, "B"), (32, "space"),
                       (193, "acute"), (194, "Aacute"), (225, "aacute")):
        if R.random() < 0.9:
            e += "dup %d /%s put " % (code, name)
    for _ in range(0 if SANE[0] else R.randint(0, 3)):
        e += "dup %d %s put " % (R.randrange(256), R.choice(["/nosuch", "1", "(s)", "null",
                                                             "/a", "/.notdef"]))
    return e

# ----- Type 1 fonts --------------------------------------------------------------------------

def t1_parts(R):
    leniv = 4 if SANE[0] else R.choice([4, 4, 4, 4, 0, -1, 1, 3, 5, 16, 255, 1000, -5])
    nsubrs = R.randint(4, 6) if SANE[0] else R.randint(0, 6)
    subrs = []
    for i in range(nsubrs):
        if i < 4 and (R.random() < 0.7 or SANE[0]):
            # the usual four: flex, flex, flex, hint replacement
            p = [bytes([0x8E, 0x8B, 0x0C, 0x10, 0x0C, 0x11, 0x0C, 0x11, 0x0C, 0x21, 0x0B]),
                 bytes([0x8B, 0x8C, 0x0C, 0x10, 0x0B]),
                 bytes([0x8B, 0x8D, 0x0C, 0x10, 0x0B]),
                 bytes([0x0B])][i]
        else:
            p = cs_prog(R, nsubrs, body_only=True)
        subrs.append(mutate_bytes(R, p, R.choice([0, 0, 0, 1])))
    chars = {}
    for n in [".notdef"] + NAMES:
        if n == ".notdef" or R.random() < 0.8:
            chars[n] = mutate_bytes(R, cs_prog(R, nsubrs), R.choice([0, 0, 0, 1, 2]))
    return leniv, subrs, chars


def cs_enc(R, plain, leniv):
    if leniv < 0:
        return plain
    return encrypt(plain, 4330, min(leniv, 40), R)


OTHERSUBRS = [
    "[{FuzzSave restore} {} {} {}]", "[{currentdict /CharStrings get /a undef} {} {} {}]",
    "[{Private /Subrs get 0 () put} {} {} {}]", "[{1000 {0} repeat} {} {} {}]",
    "[{clear} {} {} {}]", "[{count {pop} repeat} {} {} {}]", "[{/F1 findfont setfont (a) show}]",
    "[{} {} {} {} {3} {1e30} {(x)} {pop} {currentfont /Private get /Subrs 0 array put}]",
    "[{}{}{}{}]",
    "[{} {} {} {systemdict /internaldict known not {pop 3} {1183615869 systemdict "
    "/internaldict get exec dup /startlock known {/startlock get exec} {dup /strtlck known "
    "{/strtlck get exec} {pop 3} ifelse} ifelse} ifelse} executeonly]",
    "[{1 0 div} {} {} {}]", "[{stop}{}{}{}]", "null", "[]", "5", "[{currentfont /a 1 put}]",
    "[{/F1 findfont setfont (a) show}]", "[{{} loop}]",
]

STD_OTHERSUBRS = [o for o in OTHERSUBRS if "internaldict" in o][0]

def type1_font(R, fname="F1"):
    """A small Type 1 font: the clear dictionary, optionally with its Private
    part and charstrings through an eexec section."""
    SANE[0] = R.random() < 0.5
    try:
        return type1_font_(R, fname)
    finally:
        SANE[0] = False


def type1_font_(R, fname):
    leniv, subrs, chars = t1_parts(R)
    paint = "0" if SANE[0] else R.choice(["0", "0", "0", "2", "1", "3", "(x)"])
    head = ("/%s 14 dict begin /FontType 1 def /FontName /%s def /PaintType %s def "
            "/StrokeWidth %s def /FontMatrix %s def /FontBBox %s def /Encoding %s def "
            % (fname, fname, paint, R.choice(["0", "10", "-5", "1e30"]) if not SANE[0] else
               "20", rmatrix(R),
               rbbox(R), encoding_src(R)))
    if R.random() < 0.1 and not SANE[0]:
        head += "/Metrics << /a %s >> def " % R.choice(["100", "[10 20]", "[1 2 3 4]", "(s)"])
    if R.random() < 0.6:
        # everything in clear text
        p = "/Private << /lenIV %d /Subrs [%s] /OtherSubrs %s /BlueValues [%s] /password 5839 " \
            "/MinFeature {16 16} >> def " % (
                leniv, " ".join(hexs(cs_enc(R, s, leniv)) for s in subrs),
                STD_OTHERSUBRS if SANE[0] else R.choice(OTHERSUBRS), R.choice(["", "-20 0 500 520", "1 2 3", "0 0 1e30 5"]))
        c = "/CharStrings %d dict dup begin %s end def " % (
            len(chars) + 1, " ".join("/%s %s def" % (n, hexs(cs_enc(R, b, leniv)))
                                     for n, b in chars.items()))
        if R.random() < 0.05 and not SANE[0]:
            c = "/CharStrings << /a 1 /b /x /.notdef [1 2] >> def "
        return head + p + c + "currentdict end definefont pop "
    # the Private part in an eexec section read through a hex filter
    sec = bytearray()
    sec += (b"dup /Private 9 dict dup begin /RD {string currentfile exch readstring pop} "
            b"executeonly def /ND {noaccess def} executeonly def /NP {noaccess put} executeonly "
            b"def /lenIV %d def /MinFeature {16 16} def /password 5839 def /OtherSubrs %s def "
            % (leniv, (STD_OTHERSUBRS if SANE[0] else R.choice(OTHERSUBRS)).encode()))
    sec += b"/Subrs %d array\n" % len(subrs)
    for i, s in enumerate(subrs):
        e = cs_enc(R, s, leniv)
        ln = len(e) if R.random() < 0.95 or SANE[0] else len(e) + R.randint(-3, 3)
        sec += b"dup %d %d RD " % (i, max(ln, 0)) + e + b" NP\n"
    sec += b"ND\n2 index /CharStrings %d dict dup begin\n" % (len(chars) + 1)
    for n, s in chars.items():
        e = cs_enc(R, s, leniv)
        ln = len(e) if R.random() < 0.95 or SANE[0] else len(e) + R.randint(-3, 3)
        sec += b"/%s %d RD " % (n.encode(), max(ln, 0)) + e + b" ND\n"
    sec += b"end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n" \
           b"mark currentfile closefile\n"
    sec = bytes(sec)
    if R.random() < 0.1:
        sec = mutate_bytes(R, sec)
    enc = encrypt(sec, 55665, 4, R)
    if R.random() < 0.05:
        enc = mutate_bytes(R, enc)
    return head + "currentdict end %s eexec cleartomark " % hexs(enc)


_urw_cache = {}


def urw_font(R):
    """A real font of the standard set with its eexec section decrypted,
    mutated and encrypted again."""
    files = sorted(f for f in os.listdir(URW) if f.endswith(".t1"))
    f = R.choice(files)
    if f not in _urw_cache:
        data = open(os.path.join(URW, f), "rb").read()
        i = data.index(b"eexec") + 5
        while data[i:i + 1] in (b"\r", b"\n", b" ", b"\t"):
            i += 1
        j = data.rindex(b"cleartomark")
        body = data[i:j].rstrip(b"0\r\n \t")
        if all(c in b"0123456789abcdefABCDEF\r\n \t" for c in body[:64]):
            raw = bytes.fromhex(bytes(c for c in body if c not in b"\r\n \t").decode())
        else:
            raw = body
        plain = decrypt(raw, 55665, 4)
        k = plain.find(b"closefile")
        _urw_cache[f] = (data[:data.index(b"eexec") - len(b"currentfile ")], plain[:k + 9] + b"\n")
    clear, plain = _urw_cache[f]
    clear = clear.decode("latin-1")
    name = clear.split("/FontName /", 1)[1].split()[0]
    newname = "U" + str(R.randrange(1000))
    clear = clear.replace("/FontName /" + name, "/FontName /" + newname)
    clear = clear.replace("/" + name + " ", "/" + newname + " ", 1)
    if R.random() < 0.2:
        clear = clear.replace("/FontMatrix [0.001 0 0 0.001 0 0]", "/FontMatrix " + rmatrix(R))
    if R.random() < 0.1:
        clear = clear.replace("/FontBBox", "/FontBBox %s /FontBBox0" % rbbox(R))
    # mutate a few charstrings or subrs in place
    p = bytearray(plain)
    leniv = 4
    for _ in range(R.choice([0, 1, 3, 10])):
        idx = [m for m in range(len(p)) if p[m:m + 4] == b" RD "]
        if not idx:
            break
        m = R.choice(idx)
        k = m - 1
        while k > 0 and p[k - 1:k].isdigit():
            k -= 1
        ln = int(p[k:m])
        s = m + 4
        cs = decrypt(bytes(p[s:s + ln]), 4330, leniv)
        cs = mutate_bytes(R, cs, R.choice([1, 2, 4]))
        if R.random() < 0.3:
            cs = cs_prog(R, 4)
        e = encrypt(cs, 4330, leniv, R)
        p[k:s + ln] = b"%d RD " % len(e) + e
    if R.random() < 0.1:
        p = bytearray(p.replace(b"/lenIV 4", b"/lenIV %d" % R.choice([0, -1, 3, 100])))
    if R.random() < 0.1:
        p = bytearray(mutate_bytes(R, bytes(p)))
    enc = encrypt(bytes(p), 55665, 4, R)
    return newname, clear + "\ncurrentfile eexec\n" + enc.hex() + "\n" + "0" * 64 + \
        "\ncleartomark\n"

# ----- Type 3 fonts --------------------------------------------------------------------------

T3_BODIES = [
    "500 0 setcharwidth 0 0 moveto 400 0 lineto 400 400 lineto closepath fill",
    "400 0 0 0 400 700 setcachedevice 0 0 100 100 rectfill",
    "%s %s %s %s %s %s setcachedevice 0 0 moveto 100 100 lineto stroke",
    "%s %s %s %s %s %s %s %s %s %s setcachedevice2 0 0 moveto 10 10 rlineto fill",
    "500 0 setcharwidth currentfont setfont 0 0 moveto (a) show",
    "500 0 setcharwidth 0 0 moveto (b) show",
    "500 0 setcharwidth 1 0 div",
    "500 0 setcharwidth stop",
    "save 500 0 setcharwidth restore",
    "500 0 setcharwidth /F1 findfont 100 scalefont setfont 0 0 moveto (ab) show",
    "500 0 setcharwidth /Helvetica findfont 100 scalefont setfont (a) show",
    "500 0 setcharwidth 0 0 moveto (abc) true charpath fill",
    "500 0 setcharwidth (a) stringwidth pop pop",
    "500 0 setcharwidth grestore",
    "500 0 setcharwidth gsave 0 0 10 10 rectclip grestore",
    "",
    "setcharwidth",
    "500 0 setcharwidth 500 0 setcharwidth",
    "(x) 0 setcharwidth",
    "0 0 0 0 0 setcachedevice",
    "500 0 setcharwidth 0 0 moveto 1e30 1e30 lineto stroke",
    "500 0 setcharwidth 1 1 10 {pop 0 0 moveto 3 3 rlineto} for fill",
    "500 0 setcharwidth currentfont /Encoding get pop",
    "500 0 setcharwidth 10 10 true [1 0 0 1 0 0] {<ff00>} imagemask",
    "500 0 setcharwidth 0 0 moveto /a glyphshow",
    "500 0 setcharwidth {(a) show} stopped pop",
    "500 0 setcharwidth 0 0 moveto (a) {pop pop (b) show} kshow",
    "500 0 setcharwidth showpage",
    "500 0 setcharwidth currentfont 2 scalefont setfont (a) show",
    "500 0 setcharwidth 1 setlinewidth 0 0 moveto 100 0 rlineto stroke erasepage",
    "500 0 setcharwidth 0 0 moveto (a) false charpath currentpoint pop pop",
    "500 0 setcharwidth cleartomark",
    "500 0 setcharwidth clear",
    "500 0 setcharwidth end",
    "500 0 setcharwidth exit",
    "500 0 setcharwidth currentfont /Encoding get 97 /b put 0 0 moveto (a) show",
    "500 0 setcharwidth currentfont /FontMatrix [1e30 0 0 1e30 0 0] put (b) show",
    "500 0 setcharwidth FuzzSave restore",
    "500 0 setcharwidth /F1 undefinefont vmreclaim (a) show",
    "500 0 setcharwidth mark 1000 {0} repeat",
    "500 0 setcharwidth 100 {gsave} repeat",
    "500 0 setcharwidth 0 0 moveto (a) true charpath clip (b) show",
    "500 0 setcharwidth /Z where {pop /Z findfont 100 scalefont setfont 0 0 moveto <0001> show} if",
    "500 0 setcharwidth currentdict /BuildChar {} put (a) show",
    "500 0 setcharwidth currentfont /FontType 1 put (a) show",
    "500 0 setcharwidth 0 0 moveto (a) {pop pop currentfont /Encoding get 98 /nosuch put} kshow",
    "500 0 setcharwidth 0 0 moveto /F1 findfont 1e-30 scalefont setfont (abc) show",
    "1000 0 -1e9 -1e9 1e9 1e9 setcachedevice 0 0 moveto 1e9 1e9 lineto fill",
    "1000 0 0 0 1 1 setcachedevice 0 0 moveto 1e6 0 rlineto 0 1e6 rlineto fill",
    "500 0 setcharwidth matrix currentmatrix 0 0 moveto 1e20 dup scale (a) show setmatrix",
]
KSHOW_PROCS = [
    "{pop pop}", "{pop pop currentfont /Encoding get 97 /nosuch put}", "{pop pop /Z where {pop /Z "
    "findfont setfont} if}", "{pop pop FuzzSave restore}", "{pop pop (ab) show}",
    "{pop pop newpath}", "{pop pop 0 0 moveto (ab) show}", "{pop pop currentfont 0 scalefont setfont}",
    "{pop pop rootfont /FDepVector known {rootfont /FDepVector get 0 rootfont put} if}",
    "{pop pop rootfont /Encoding get dup length 0 gt {0 99 put} {pop} ifelse}",
    "{pop pop /F1 undefinefont}", "{pop pop initgraphics}", "{pop pop nulldevice}",
    "{pop pop clear}", "{pop pop {(a) show} stopped pop}", "{pop pop erasepage showpage}",
    "{pop pop currentfont /FontMatrix get 0 1e30 put}", "{pop pop gsave}", "{pop pop grestore}",
]


def type3_font(R, fname="F1"):
    body = R.choice(T3_BODIES[:2] if SANE[0] else T3_BODIES)
    if "%s" in body:
        pool = ["0", "500", "-1", "1e30", "-1e30", "1e-30", "(x)", "/n", "1e38", "0.5", NAN, INF,
                "2147483647"]
        body = body % tuple(R.choice(pool) for _ in range(body.count("%s")))
    use_glyph = R.random() < 0.4
    build = ("/BuildGlyph {exch begin %s end} bind def /BuildChar {1 index /Encoding get exch "
             "get 1 index /BuildGlyph get exec} bind def" % ("pop " + body) if use_glyph else
             "/BuildChar {exch begin pop %s end} bind def" % body)
    if R.random() < 0.05 and not SANE[0]:
        build = R.choice(["/BuildChar 5 def", "/BuildChar (x) def", "/BuildGlyph {} def",
                          "/BuildChar {} executeonly def"])
    return ("/%s 10 dict begin /FontType 3 def /FontName /%s def /FontMatrix %s def "
            "/FontBBox %s def /Encoding %s def %s currentdict end definefont pop "
            % (fname, fname, rmatrix(R) if R.random() < 0.3 else "[0.001 0 0 0.001 0 0]",
               rbbox(R), encoding_src(R), build))

# ----- TrueType and Type 42 ------------------------------------------------------------------

def ttf_glyph_simple(R):
    npts = R.randint(1, 8)
    ncont = R.randint(1, min(npts, 3))
    ends = sorted(R.sample(range(npts), ncont - 1)) + [npts - 1]
    ends = sorted(set(ends))
    g = struct.pack(">hhhhh", len(ends), 0, 0, 1000, 1000)
    g += b"".join(struct.pack(">H", e) for e in ends)
    ins = bytes(R.randrange(256) for _ in range(R.choice([0, 0, 0, 3, 20])))
    g += struct.pack(">H", len(ins)) + ins
    g += bytes([R.choice([1, 0, 1, 1])] * npts)
    g += b"".join(struct.pack(">h", R.randint(-500, 500)) for _ in range(npts))
    g += b"".join(struct.pack(">h", R.randint(-500, 500)) for _ in range(npts))
    return g


def ttf_glyph_composite(R, n):
    g = struct.pack(">hhhhh", -1, 0, 0, 1000, 1000)
    comps = R.randint(1, 3)
    for i in range(comps):
        flags = 0x0001 | 0x0002 | (0x0020 if i < comps - 1 else 0)
        extra = b""
        if R.random() < 0.3:
            flags |= 0x0008
            extra = struct.pack(">h", R.choice([0x4000, 0, -0x4000, 0x7FFF]))
        ref = R.randrange(n + 1)
        g += struct.pack(">HHhh", flags, ref, R.randint(-300, 300), R.randint(-300, 300)) + extra
    return g


def ttf_build(R):
    n = R.randint(2, 6)
    glyphs = [b""] + [ttf_glyph_simple(R) if R.random() < 0.75 else ttf_glyph_composite(R, n)
                      for _ in range(n - 1)]
    glyphs = [g + b"\0" * (-len(g) % 4) for g in glyphs]
    longloca = R.random() < 0.5
    offs = [0]
    for g in glyphs:
        offs.append(offs[-1] + len(g))
    loca = b"".join(struct.pack(">I" if longloca else ">H", o if longloca else o // 2)
                    for o in offs)
    upem = R.choice([1000, 1000, 2048, 16, 0, 1, 16384, 65535])
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, upem,
                       0, 0, 0, 0, 1000, 1000, 0, 8, 2,
                       (1 if longloca else 0) if R.random() < 0.95 else R.choice([2, -1]), 0)
    nh = n if R.random() < 0.9 else R.choice([0, 1, n + 5, 65535])
    hhea = struct.pack(">IhhhHhhhhhh4hhH", 0x00010000, 800, -200, 0, 1000, 0, 0, 1000, 1, 0, 0,
                       0, 0, 0, 0, 0, nh)
    hmtx = b"".join(struct.pack(">Hh", 500 + 10 * i, 0) for i in range(n))
    ng = n if R.random() < 0.9 else R.choice([0, 1, n + 100, 65535])
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, ng, 64, 8, 64, 8, 2, 0, 0, 0, 0, 64, 64,
                       R.choice([3, 3, 0, 255]), R.choice([2, 2, 0, 16]))
    cmap = struct.pack(">HHHHI", 0, 1, 1, 0, 12) + struct.pack(">HHH", 0, 262, 0) + \
        bytes((c - 96) % n if 97 <= c < 97 + n else 0 for c in range(256))
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, 0, 0, 0, 0, 0, 0, 0)
    tables = {b"head": head, b"hhea": hhea, b"maxp": maxp, b"loca": loca,
              b"glyf": b"".join(glyphs), b"hmtx": hmtx, b"cmap": cmap, b"post": post}
    for t in list(tables):
        if R.random() < 0.04:
            del tables[t]
        elif R.random() < 0.06:
            tables[t] = mutate_bytes(R, tables[t], R.randint(1, 4))
    return sfnt_pack(R, tables), n


def sfnt_pack(R, tables):
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 16, 0, 0)
    off = 12 + 16 * len(tags)
    body = b""
    dirs = b""
    for t in tags:
        d = tables[t]
        ln = len(d)
        if R.random() < 0.03:
            ln = R.choice([0, ln * 2, 0x7FFFFFFF, 0xFFFFFFFF])
        o = off + len(body)
        if R.random() < 0.02:
            o = R.choice([0, 0xFFFFFFF0, o + 7])
        dirs += t + struct.pack(">III", 0, o, ln)
        body += d + b"\0" * (-len(d) % 4)
    return out + dirs + body


_ttf_cache = {}


def real_ttf(R):
    files = []
    for d in TTF_DIRS:
        if os.path.isdir(d):
            files += [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.endswith(".ttf")
                      and os.path.getsize(os.path.join(d, f)) < 200000]
    f = R.choice(files)
    if f not in _ttf_cache:
        _ttf_cache[f] = open(f, "rb").read()
    return _ttf_cache[f]


def sfnts_array(R, data):
    k = R.random()
    if k < 0.1:
        data = data[:R.randrange(max(len(data), 1))]
    elif k < 0.3:
        data = mutate_bytes(R, data, R.randint(1, 20))
    chunks = []
    i = 0
    while i < len(data):
        step = R.choice([65534, 65534, 30000, 1000, 7]) if len(data) > 60000 else \
            R.choice([len(data), 100, 13, 4000])
        c = data[i:i + step]
        if len(c) % 2 and R.random() < 0.5:
            c += b"\0"
        chunks.append(c)
        i += step
        if len(chunks) > 60:
            chunks.append(data[i:])
            break
    s = "[" + " ".join(hexs(c) for c in chunks) + "]"
    if R.random() < 0.03:
        s = R.choice(["[]", "[1 2]", "(abc)", "[()]", "[/x]", "null"])
    return s


def type42_font(R, fname="F1"):
    if R.random() < 0.25:
        data = real_ttf(R)
        n = 200
    else:
        data, n = ttf_build(R)
    cs = " ".join("/%s %d" % (nm, (i + 1) if R.random() < 0.9 else rnum(R))
                  for i, nm in enumerate(NAMES))
    if R.random() < 0.05:
        cs += " /a (x) /b 1.5"
    extra = ""
    if R.random() < 0.2:
        gd = R.choice([
            "[ %s ]" % " ".join(hexs(ttf_glyph_simple(R)) for _ in range(n if n < 10 else 5)),
            "<< 0 () 1 %s 2 5 3 /x >>" % hexs(ttf_glyph_simple(R)),
            "5", "(abc)", "[ 1 2 3 ]", "<< >>", "[]", "<< 1 [1 2] >>"])
        extra = "/GlyphDirectory %s " % gd
    if R.random() < 0.1:
        extra += "/Metrics << /a [10 100] /b 50 /c (x) >> "
    if R.random() < 0.1:
        extra += "/Metrics2 << /a [1 2 3 4] >> /CDevProc {pop pop pop pop} "
    return ("/%s << /FontType 42 /FontName /%s /PaintType 0 /FontMatrix %s /FontBBox %s "
            "/Encoding %s /CharStrings << /.notdef 0 %s >> /sfnts %s %s >> definefont pop "
            % (fname, fname, rmatrix(R) if R.random() < 0.3 else "[1 0 0 1 0 0]", rbbox(R),
               encoding_src(R), cs, sfnts_array(R, data), extra))

# ----- CMaps, composite fonts, CIDFonts -----------------------------------------------------

def cmap_src(R, name="CM1"):
    lines = ["/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
             "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def",
             "/CMapName /%s def /CMapType 1 def" % name,
             "/WMode %s def" % R.choice(["0", "0", "1", "2", "(x)"])]
    if R.random() < 0.15:
        lines.append("/%s usecmap" % R.choice([name, "CM2", "Identity-H", "NoSuch", "CM1"]))
    nb = R.choice([1, 2, 2, 3, 4, 5, 0])
    rng = []
    for _ in range(R.randint(1, 3)):
        lo = bytes(R.randrange(256) for _ in range(nb))
        hi = bytes(max(a, R.randrange(256)) if R.random() < 0.8 else R.randrange(256)
                   for a in lo)
        if R.random() < 0.5:
            lo, hi = b"\0" * nb, b"\xff" * nb
        rng.append((lo, hi))
    lines.append("%d begincodespacerange %s endcodespacerange" % (
        len(rng), " ".join(hexs(a) + " " + hexs(b) for a, b in rng)))
    ent = []
    for _ in range(R.randint(1, 5)):
        lo = bytes(R.randrange(256) for _ in range(nb))
        hi = bytes(R.randrange(256) for _ in range(nb)) if R.random() < 0.3 else \
            lo[:-1] + bytes([min(255, (lo[-1] if lo else 0) + R.randint(0, 40))])
        if R.random() < 0.1:
            hi = hi + b"\0"
        ent.append("%s %s %s" % (hexs(lo), hexs(hi), R.choice(["0", "1", "100", "65535",
                                                                "2147483647", "-1", "/a",
                                                                str(rnum(R))])))
    lines.append("%d begincidrange %s endcidrange" % (len(ent) if R.random() < 0.95 else
                                                      R.randint(0, 10), " ".join(ent)))
    if R.random() < 0.3:
        lines.append("1 beginnotdefrange %s %s 1 endnotdefrange" % (hexs(b"\0" * nb),
                                                                    hexs(b"\x10" * nb)))
    if R.random() < 0.3:
        lines.append("2 begincidchar %s 5 %s 7 endcidchar" % (
            hexs(bytes(R.randrange(256) for _ in range(nb))), hexs(b"\1" * R.randint(0, 6))))
    if R.random() < 0.2:
        lines.append("1 beginbfchar %s <0041> endbfchar 1 beginbfrange %s %s [<0041> <0042>] "
                     "endbfrange" % (hexs(b"\1" * nb), hexs(b"\0" * nb), hexs(b"\5" * nb)))
    lines.append("endcmap CMapName currentdict /CMap defineresource pop end end")
    src = "\n".join(lines)
    if R.random() < 0.03:
        src = mutate_bytes(R, src.encode(), 2).decode("latin-1")
    return src


def cidfont0_src(R, name="C0"):
    leniv, subrs, chars = t1_parts(R)
    glyphs = list(chars.values())
    n = len(glyphs)
    fdb, gdb = R.choice([(1, 2), (1, 2), (0, 2), (1, 4), (2, 1), (0, 0), (5, 5)])
    hdr = (n + 1) * (fdb + gdb)
    mapb = b""
    data = b""
    for i in range(n + 1):
        off = hdr + len(data)
        if R.random() < 0.05:
            off = rnum(R) & 0xFFFFFFFF
        fd = 0 if R.random() < 0.9 else R.randrange(256)
        mapb += fd.to_bytes(8, "big")[8 - fdb:] if fdb else b""
        mapb += (off % (1 << (8 * gdb)) if gdb else 0).to_bytes(8, "big")[8 - gdb:] if gdb \
            else b""
        if i < n:
            data += cs_enc(R, glyphs[i], leniv)
    subrmap = ""
    if subrs and R.random() < 0.5:
        # the subroutines go after the glyph data, through a subroutine map
        sd = 2
        base = len(mapb) + len(data)
        smap = b""
        sdat = b""
        shdr = (len(subrs) + 1) * sd
        for s in subrs + [b""]:
            smap += ((shdr + len(sdat)) % 65536).to_bytes(2, "big")
            sdat += cs_enc(R, s, leniv)
        mapb_all = mapb + data + smap + sdat
        subrmap = "/SubrMapOffset %d /SubrCount %d /SDBytes %d " % (
            base if R.random() < 0.95 else rnum(R), len(subrs), sd)
        gd = mapb_all
        # subroutine offsets count from the start of GlyphData
        smap = b"".join(((base + shdr + (int.from_bytes(smap[k:k + 2], "big") - shdr)) %
                         65536).to_bytes(2, "big") for k in range(0, len(smap), 2))
        gd = mapb + data + smap + sdat
    else:
        gd = mapb + data
    if R.random() < 0.1:
        gd = mutate_bytes(R, gd)
    return ("/%s << /CIDFontType 0 /FontType 9 /CIDFontName /%s /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontMatrix [1 0 0 1 0 0] "
            "/FontBBox %s /CIDCount %d /CIDMapOffset %d /FDBytes %d /GDBytes %d /GlyphData %s "
            "/FDArray [ << /FontType 1 /FontMatrix %s /PaintType 0 /Private << /lenIV %d %s >> "
            ">> ] >> /CIDFont defineresource pop "
            % (name, name, rbbox(R), n if R.random() < 0.9 else rnum(R),
               0 if R.random() < 0.95 else rnum(R), fdb, gdb,
               hexs(gd) if R.random() < 0.95 else R.choice(["[ () ]", "5", "[ <00> <0102> ]"]),
               rmatrix(R) if R.random() < 0.2 else "[0.001 0 0 0.001 0 0]", leniv, subrmap))


def cidfont2_src(R, name="C2"):
    data, n = ttf_build(R) if R.random() < 0.8 else (real_ttf(R), 300)
    cm = R.choice(["0", "0", "5", "-1", "(x)",
                   hexs(b"".join(struct.pack(">H", R.randrange(n + 2)) for _ in range(8))),
                   "[ %s ]" % hexs(b"\0\1\0\2\0\3"), "[ 1 2 ]", "[ <00> ]"])
    return ("/%s << /CIDFontType 2 /FontType 11 /CIDFontName /%s /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontMatrix [1 0 0 1 0 0] "
            "/FontBBox %s /CIDCount %d /GDBytes %s /CIDMap %s /sfnts %s /CharStrings << "
            "/.notdef 0 >> /Encoding [] >> /CIDFont defineresource pop "
            % (name, name, rbbox(R), R.choice([8, 8, 0, 65536, 100000]),
               R.choice(["2", "2", "1", "0", "4", "(x)"]), cm, sfnts_array(R, data)))


def cidfont1_src(R, name="C1"):
    return ("/%s << /CIDFontType 1 /FontType 10 /CIDFontName /%s /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontMatrix [0.001 0 0 0.001 0 0] "
            "/FontBBox %s /CIDCount 100 /BuildGlyph { %s } >> /CIDFont defineresource pop "
            % (name, name, rbbox(R), R.choice(["pop pop 500 0 setcharwidth 0 0 10 10 rectfill",
                                                "exch pop 0 setcharwidth", "pop pop",
                                                "pop pop 1000 0 0 0 500 500 setcachedevice",
                                                "pop pop 500 0 setcharwidth (a) show"])))


def composite_src(R):
    """Leaf fonts, CMaps and a Type 0 font /Z of some FMapType."""
    SANE[0] = R.random() < 0.7
    src = [type3_font(R, "L1")]
    SANE[0] = False
    src.append(type1_font(R, "L2") if R.random() < 0.5 else type3_font(R, "L2"))
    fmt = R.choice([2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 2, 3, 4, 5, 6, 7, 8, 0, 1, 10])
    leaves = ["/L1 findfont", "/L2 findfont"]
    if fmt == 9 or R.random() < 0.05:
        kind = R.random()
        if kind < 0.4:
            src.append(cidfont0_src(R))
            leaf = "/C0 /CIDFont findresource"
        elif kind < 0.75:
            src.append(cidfont2_src(R))
            leaf = "/C2 /CIDFont findresource"
        else:
            src.append(cidfont1_src(R))
            leaf = "/C1 /CIDFont findresource"
        if R.random() < 0.3:
            src.append(cmap_src(R, "CM2"))
        cm = R.choice(["/Identity-H /CMap findresource", "/Identity-V /CMap findresource",
                       "/CM1 /CMap findresource", "/CM1 /CMap findresource",
                       "/CM1 /CMap findresource", "5", "<< >>"])
        if "CM1" in cm:
            src.append(cmap_src(R, "CM1"))
        fdv = "[ %s ]" % " ".join([leaf] * R.choice([1, 1, 2]))
        if R.random() < 0.1:
            fdv = R.choice(["[ ]", "[ /L1 findfont ]", "[ 5 ]", "[ %s /L1 findfont ]" % leaf])
        if R.random() < 0.3:
            src.append("/Z %s %s composefont pop" % (
                "/CM1" if "CM1" in cm else "/Identity-H",
                fdv if R.random() < 0.8 else "[ /C0 ]"))
        else:
            src.append("/Z << /FontType 0 /FMapType 9 /FontMatrix %s /Encoding [ %s ] "
                       "/FDepVector %s /CMap %s >> definefont pop"
                       % (rmatrix(R) if R.random() < 0.2 else "[1 0 0 1 0 0]",
                          R.choice(["0", "0 0", "", "1", "-1"]), fdv, cm))
        return "\n".join(src)
    nfd = R.choice([1, 2, 2, 3])
    fdv = [R.choice(leaves) for _ in range(nfd)]
    if R.random() < 0.25:
        # a nested composite font
        src.append("/Y << /FontType 0 /FMapType %d /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
                   "/FDepVector [/L1 findfont /L2 findfont] %s >> definefont pop"
                   % (R.choice([2, 3, 4, 6, 8]), R.choice(["", "/EscChar 255", "/SubsVector <01 80>"])))
        fdv.append("/Y findfont")
        if R.random() < 0.3:
            fdv.append("/Y findfont")
    enc = " ".join(str(R.randrange(len(fdv)) if R.random() < 0.9 else rnum(R))
                   for _ in range(R.choice([1, 2, 3, 4, 8, 256])))
    extra = ""
    if fmt in (3, 7) or R.random() < 0.1:
        extra += "/EscChar %s " % R.choice(["255", "255", "255", "0", "97", "-1", "256", "(x)"])
    if fmt in (8,) or R.random() < 0.05:
        extra += "/ShiftIn %s /ShiftOut %s " % (R.choice(["15", "15", "97", "-5"]),
                                                 R.choice(["14", "14", "98", "300"]))
    if fmt == 6 or R.random() < 0.05:
        nb = R.choice([1, 1, 2, 3, 4, 5, 0])
        ranges = bytes([nb - 1 if nb else 0]) + b"".join(
            R.randrange(1 << min(8 * max(nb, 1), 16)).to_bytes(max(nb, 1), "big")[:max(nb, 1)]
            for _ in range(R.randint(0, 4)))
        if R.random() < 0.2:
            ranges = mutate_bytes(R, ranges)
        extra += "/SubsVector %s " % hexs(ranges)
    src.append("/Z << /FontType 0 /FMapType %s /FontMatrix %s /Encoding [ %s ] "
               "/FDepVector [ %s ] %s >> definefont pop"
               % (fmt if R.random() < 0.95 else R.choice(["(x)", "2.5", "null"]),
                  rmatrix(R) if R.random() < 0.2 else "[1 0 0 1 0 0]", enc,
                  " ".join(fdv), extra))
    if R.random() < 0.05:
        # a font that contains itself
        src.append("/Z findfont /FDepVector get 0 /Z findfont put")
    return "\n".join(src)

# ----- the text operators --------------------------------------------------------------------

def rtext(R):
    k = R.random()
    if k < 0.4:
        return pstr("".join(R.choice("abcAB ") for _ in range(R.randint(0, 8))))
    if k < 0.6:
        return hexs(bytes(R.randrange(256) for _ in range(R.randint(0, 12))))
    if k < 0.8:
        # codes a composite or CID-keyed font maps: small font numbers and CIDs
        return hexs(bytes(R.choice([0, 0, 1, 1, 2, 3, 4, 5, 97, 98, 255, 14, 15, 0x80])
                          for _ in range(R.randint(1, 12))))
    if k < 0.9:
        return hexs(bytes([255, R.randrange(4), 97, 255, 1, 98, 0, 0, 14, 97, 15, 98]))
    return R.choice(["()", "1000 string", "(a) 0 0 getinterval", "<ff>", "<ffff00>"])


def show_ops(R, font):
    lines = []
    setf = R.random()
    if setf < 0.6:
        lines.append("/%s findfont %s scalefont setfont" % (font, R.choice(
            ["12", "12", "100", "0", "-12", "1e30", "1e-30", "1e38", "0.001", "2147483647",
             NAN, INF])))
    elif setf < 0.85:
        lines.append("/%s findfont %s makefont setfont" % (font, rmatrix(R)))
    else:
        lines.append("/%s %s selectfont" % (font, R.choice(["12", rmatrix(R), "0", "1e30"])))
    if R.random() < 0.2:
        lines.append(R.choice(["1e10 1e10 scale", "0 0 scale", "45 rotate", "1 0 0 setrgbcolor",
                               "[1 0 0 1 1e30 0] concat", "0.001 0.001 scale",
                               "nulldevice", "2 setlinewidth", "0 0 1000 1000 rectclip"]))
    lines.append("100 100 moveto")
    for _ in range(R.randint(1, 6)):
        t = rtext(R)
        op = R.choice([
            "%s show", "1 2 %s ashow", "3 0 97 %s widthshow", "1 0 98 2 0 %s awidthshow",
            "{pop pop} %s kshow", "{pop pop pop} %s cshow", "%s [5 5 5 5 5 5 5 5 5 5 5 5] xshow",
            "%s [1 2 3] yshow", "%s [1 2 3 4 5 6 7 8] xyshow", "%s stringwidth pop pop",
            "%s true charpath", "%s false charpath", "/a glyphshow", "/nosuch glyphshow",
            "%s [] xshow", "%s <8c0000> xshow", "%s [1e30 1e30] xyshow", "%s (x) xshow",
            "{(b) show} %s kshow", "{currentfont setfont} %s cshow", "%s 1e30 0 %s ashow",
            "1e30 1e30 %s ashow", "%s show currentpoint pop pop", "%s true charpath fill",
            "%s false charpath stroke", "%s false charpath flattenpath pathbbox 4 {pop} repeat",
            "%s {pop pop} exch kshow", "%K %s kshow", "%K %s kshow", "%K %s kshow",
            "{pop %K exec} %s cshow", "{pop %K exec} %s cshow", "0 %s stringwidth pop pop", "%s {stop} exch kshow",
            "/Z findfont setfont %s show", "currentfont /FontMatrix get pop %s show",
            "rootfont pop %s show", "%s 5 string cvs pop", "{rootfont setfont} %s cshow",
            "%s 0 1 index length {pop} for show", "5 glyphshow", "%s show showpage",
            "{pop pop 0 0 moveto} %s kshow", "gsave %s show grestore",
            "%s {} exch xshow", "%s 0 0 3 -1 roll widthshow",
        ])
        op = op.replace("%K", R.choice(KSHOW_PROCS))
        lines.append(op.replace("%s", t, 1).replace("%s", "()"))
    return "\n".join(lines)

# ----- the jobs --------------------------------------------------------------------------------

def snippet(R):
    k = R.random()
    if k < 0.22:
        src = type1_font(R)
        font = "F1"
    elif k < 0.32:
        font, src = urw_font(R)
    elif k < 0.5:
        src = type3_font(R)
        font = "F1"
    elif k < 0.66:
        src = type42_font(R)
        font = "F1"
    elif k < 0.9:
        src = composite_src(R)
        font = "Z"
    else:
        src = ""
        font = R.choice(["Helvetica", "Times-Roman", "Courier", "Symbol", "ZapfDingbats",
                         "NoSuchFont", "Ryumin-Light", "Helvetica-Bold"])
    if R.random() < 0.5 and font != "Z":
        src += "\n" + type3_font(R, "G1") if R.random() < 0.5 else ""
    return src + "\n" + show_ops(R, font)


PRELUDE = "%!PS\n/FuzzBase countdictstack def\n"


def job(seed, per_job):
    R = random.Random(seed)
    parts = [PRELUDE]
    for i in range(per_job):
        s = snippet(R)
        # The urw fonts come with their own eexec section read from the
        # current file: those run at the top level, in their own save.
        if "currentfile eexec" in s:
            parts.append("%%%% snippet %d\nsave /FuzzSave exch def\n%s\n"
                         "clear countdictstack FuzzBase sub {end} repeat FuzzSave restore\n"
                         % (i, s))
            break
        parts.append("%%%% snippet %d\nsave /FuzzSave exch def\n{\n%s\n} stopped {(ERR ) print $error /errorname get ==} {(OK) =} ifelse\n"
                     "clear countdictstack FuzzBase sub {end} repeat grestoreall FuzzSave "
                     "restore\n" % (i, s))
    parts.append("showpage (fuzz done) =\n")
    return "".join(parts).encode("latin-1")

# ----- running ---------------------------------------------------------------------------------

PROFILES = {
    "brackets": "profile native\nglyph_brackets 1\ntext_flags 0xFF\n",
    "bitmaps": "profile native\nglyph_resolution 37\nimage_flags 0xFF\nimage_formats 0xFF\n",
    "bitmaps_big": "profile native\nglyph_resolution 2400\nimage_flags 0xFF\n",
    "textall": "profile polygons\ntext_flags 0xFF\ntext_runs 1\n"
               "split_spaced_runs 1\nxyshow 1\ntext_info 0xFFFFFFFF\nglyph_resolution 1\n",
}


def write_profiles(out):
    paths = ["native", "polygons", "noclip"]
    for name, text in PROFILES.items():
        p = os.path.join(out, "caps_%s.txt" % name)
        with open(p, "w") as f:
            f.write(text)
        paths.append(p)
    return paths


def where_busy(args, env, cwd, seconds=6):
    """The stack of a job that ran too long, taken by the debugger after a
    few seconds (empty when there is no debugger)."""
    env = dict(env)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    log = tempfile.TemporaryFile()
    try:
        p = subprocess.Popen(["gdb", "-q", "-batch", "-ex", "run", "-ex", "bt 30", "--args"] + args,
                             stdout=log, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, cwd=cwd, env=env)
    except OSError:
        return ""
    try:
        kids = []
        for _ in range(60):  # the debugger reads the symbols first
            time.sleep(0.5)
            kids = subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True).stdout.split()
            if kids:
                break
        time.sleep(seconds)
        for k in kids:
            os.kill(int(k), 2)
        p.wait(timeout=60)
    except Exception:
        p.kill()
        return ""
    log.seek(0)
    out = log.read()
    return "\n".join(l for l in out.decode("latin-1", "replace").split("\n")
                     if l.startswith("#"))


def verdict(zmurun, path, caps, timeout=10, triage=True):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ("detect_leaks=1:allocator_may_return_null=1:exitcode=99:"
                           "hard_rss_limit_mb=1500:abort_on_error=0")
    env["UBSAN_OPTIONS"] = "halt_on_error=1:exitcode=98:print_stacktrace=1"
    args = [zmurun, "--trace", "--caps", caps, path]
    outdir = None
    if caps == "psimport":
        # the whole filter with its output device and the output library's
        # stand-in: device fonts, text runs and glyph brackets of the device
        outdir = tempfile.mkdtemp(prefix="svg.", dir=os.path.dirname(path))
        args = [os.path.join(os.path.dirname(zmurun), "psimport"), path, "-o", outdir]
    try:
        return verdict_of(args, env, path, timeout, triage)
    finally:
        if outdir:
            shutil.rmtree(outdir, ignore_errors=True)


def verdict_of(args, env, path, timeout, triage):
    t0 = time.time()
    try:
        p = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=timeout, cwd=os.path.dirname(path), env=env)
    except subprocess.TimeoutExpired:
        return "timeout", where_busy(args, env, os.path.dirname(path)) if triage else ""
    err = p.stderr.decode("latin-1", "replace")
    if p.returncode < 0:
        return "signal%d" % -p.returncode, err
    if "ERROR: AddressSanitizer" in err or "ERROR: LeakSanitizer" in err:
        return "asan", err
    if "runtime error:" in err:
        return "ubsan", err
    if p.returncode in (98, 99):
        return "sanitizer", err
    if "assert" in err.lower() or "failure" in err.lower() and p.returncode == 1:
        return "assert", err
    if "live block" in err.lower() or "leak" in err.lower():
        return "leak", err
    if time.time() - t0 > timeout * 0.8:
        return "slow", err
    return None, err


def minimise(zmurun, path, caps):
    """Shrinks a finding line by line while its verdict stays the same; writes
    PATH.min.ps."""
    want, _ = verdict(zmurun, path, caps)
    if not want:
        print("no fault")
        return 1
    lines = open(path, "rb").read().split(b"\n")
    tmp = path + ".try.ps"

    def same(ls):
        with open(tmp, "wb") as f:
            f.write(b"\n".join(ls))
        return verdict(zmurun, tmp, caps, triage=False)[0] == want

    chunk = max(len(lines) // 2, 1)
    while chunk >= 1:
        i = 0
        while i < len(lines):
            cand = lines[:i] + lines[i + chunk:]
            if cand and same(cand):
                lines = cand
            else:
                i += chunk
        chunk //= 2
    with open(path + ".min.ps", "wb") as f:
        f.write(b"\n".join(lines))
    os.remove(tmp)
    print(want, path + ".min.ps", len(lines), "lines")
    return 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "gen":
        sys.stdout.buffer.write(job(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3
                                    else 3))
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "check":
        caps = sys.argv[4] if len(sys.argv) > 4 else "native"
        v, err = verdict(sys.argv[2], os.path.abspath(sys.argv[3]), caps)
        print(v or "ok")
        if v:
            print(err[-4000:])
        return 1 if v else 0
    if len(sys.argv) >= 5 and sys.argv[1] == "min":
        return minimise(sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4])
    if len(sys.argv) < 4 or sys.argv[1] != "run":
        print(__doc__)
        return 2
    zmurun, out = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    opts = {"--cases": 1000, "--jobs": 8, "--seed": 1, "--per-job": 3, "--psimport": 0}
    a = sys.argv[4:]
    for i in range(0, len(a) - 1, 2):
        opts[a[i]] = int(a[i + 1])
    os.makedirs(out, exist_ok=True)
    profiles = write_profiles(out)
    if opts["--psimport"]:
        profiles = ["psimport"]
    work = tempfile.mkdtemp(prefix="fuzzfonts.", dir=out)
    per = opts["--per-job"]
    njobs = (opts["--cases"] + per - 1) // per
    counts = {"jobs": 0, "cases": 0, "faults": 0}

    def one(seed):
        data = job(seed, per)
        path = os.path.join(work, "job-%d.ps" % seed)
        with open(path, "wb") as f:
            f.write(data)
        caps = profiles[seed % len(profiles)]
        v, err = verdict(zmurun, path, caps)
        counts["jobs"] += 1
        counts["cases"] += data.count(b"%% snippet ")
        if v == "timeout" and "geometry/rgn_scan.cpp" in err.split("fonts/")[0]:
            v = "timeout-rgn"  # the region scanner on a huge path: known, outside the fonts
        if v:
            counts["faults"] += 1
            base = os.path.join(out, "finding-%d-%s" % (seed, v))
            os.replace(path, base + ".ps")
            with open(base + ".log", "w") as f:
                f.write("caps %s\n%s" % (caps, err))
            with open(os.path.join(out, "summary.txt"), "a") as f:
                f.write("seed %d %s caps %s\n" % (seed, v, os.path.basename(caps)))
        else:
            os.remove(path)
        if counts["jobs"] % 500 == 0:
            with open(os.path.join(out, "progress.txt"), "w") as f:
                f.write("%s\n" % counts)

    first = opts["--seed"]
    with ThreadPoolExecutor(opts["--jobs"]) as ex:
        list(ex.map(one, range(first, first + njobs)))
    shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(out, "progress.txt"), "w") as f:
        f.write("%s\n" % counts)
    print(counts)
    return 0


if __name__ == "__main__":
    sys.exit(main())

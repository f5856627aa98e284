#!/usr/bin/env python3
"""Applies the hand edits of tests/ps/README.md to freshly generated expected
files: the reference interpreter's own error report is removed (this
interpreter writes its report to the standard error file), and the lines
where this interpreter's specified behaviour differs from the reference
interpreter's are replaced.  Each edit names the line it expects, so a
regeneration that no longer matches fails loudly instead of drifting.

    apply_edits.py NAME...   edit expected/NAME.out for the named cases
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(os.path.dirname(HERE), "expected")

# The reference interpreter's error report, from its first line to its last.
REPORT = re.compile(r"^Error: /\S+ in .*?^Current file position is \d+\n", re.S | re.M)

# name -> list of edits: ("line", number, old, new), ("append", text),
# ("all", text) replaces the whole file.  Line numbers count after the
# report has been removed.
EDITS = {
    # cvs of a real: at most four decimals; cvrs: 32-bit two's complement
    "strings_cvs_cvrs": [
        ("line", 12, "(3.14159)", "(3.1416)"),
        ("line", 19, "(FFFFFFFFFFFFFFFF)", "(FFFFFFFF)"),
    ],
    # string: a length above 65535 is a limitcheck
    "stopped_errors": [("line", 13, "no error", "/limitcheck")],
    # 32-bit integers: an exact result beyond them is a real
    "integer_overflow": [("all", "2.14748e+09\nrealtype\n-2.14748e+09\n4.29497e+09\n"
                                 "4.29497e+09\n2.14748e+09\n2.14748e+09\n2147483647\n"
                                 "-2147483647\n1.0e+10\n2147483647\nintegertype\n"
                                 "-3\n-3\n-1\n1\n")],
    "bitshift": [
        ("line", 4, "2147483648", "-2147483648"),
        ("line", 7, "4294967294", "-2"),
    ],
    # a matrix operand that is not six numbers: typecheck
    "matrix_ops": [("line", 19, "/rangecheck", "/typecheck")],
    # the operand stack is left as it was by execstackoverflow
    "deep_recursion_limits": [("line", 3, "1", "0")],
    # n copy with fewer than n objects: rangecheck
    "stack_ops": [("line", 31, "/stackunderflow", "/rangecheck")],
    # executive ends the document; the executive prompts with "PS> " and
    # ends with the (empty) standard input
    "executive_top_level": [("all", "before executive\nPS> ")],
}


def edit(name: str) -> None:
    path = os.path.join(EXPECTED, name + ".out")
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    text = REPORT.sub("", text)
    for e in EDITS.get(name, []):
        if e[0] == "all":
            text = e[1]
        elif e[0] == "append":
            text += e[1]
        elif e[0] == "line":
            _, number, old, new = e
            lines = text.split("\n")
            if lines[number - 1] != old:
                sys.exit(f"{name}.out line {number}: expected {old!r}, found {lines[number - 1]!r}")
            lines[number - 1] = new
            text = "\n".join(lines)
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))


def main() -> None:
    for name in sys.argv[1:]:
        edit(name)


if __name__ == "__main__":
    main()

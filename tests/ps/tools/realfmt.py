#!/usr/bin/env python3
"""Turns the real-number markers written by print_forms.ps into this
interpreter's text of a real: fixed point with at most 4 decimals (the exact
binary value rounded), trailing zeros and a bare point dropped, ".0" appended
when no point is left; magnitudes above 999999999 in exponent form with six
significant digits ("1.0e+10", "1.23457e+09").  Reads stdin, writes stdout."""
import re
import sys
from fractions import Fraction

MARK = re.compile(rb"\x01R(-?)(\d+):(-?\d+)\x01")


def exponent_text(value: Fraction) -> str:
    negative = value < 0
    digits = str(round(abs(value)))  # "%.0f" of the magnitude
    exponent = len(digits) - 1
    m = list((digits + "000000")[:6])
    if len(digits) > 6 and digits[6] >= "5":
        i = 5
        while i >= 0 and m[i] == "9":
            m[i] = "0"
            i -= 1
        if i >= 0:
            m[i] = chr(ord(m[i]) + 1)
        else:
            m[0] = "1"
            exponent += 1
    last = 5
    while last > 1 and m[last] == "0":
        last -= 1
    return "%s%s.%se+%02d" % ("-" if negative else "", m[0], "".join(m[1:last + 1]), exponent)


def real_text(value: Fraction) -> str:
    if abs(value) > 999999999:
        return exponent_text(value)
    # "%.4f" of the exact value: round half to even on the exact binary value
    scaled = value * 10000
    q = round(scaled)  # Fraction rounding is exact, ties to even
    negative = value < 0
    q = abs(q)
    text = "%d.%04d" % (q // 10000, q % 10000)
    if negative:
        text = "-" + text
    text = text.rstrip("0")
    if text.endswith("."):
        text = text[:-1]
    if "." not in text:
        text += ".0"
    return text


def replace(match: re.Match) -> bytes:
    sign, mantissa, exponent = match.group(1), int(match.group(2)), int(match.group(3))
    value = Fraction(mantissa) * (Fraction(2) ** exponent)
    if sign:
        value = -value
    return real_text(value).encode("ascii")


def main() -> None:
    data = sys.stdin.buffer.read()
    sys.stdout.buffer.write(MARK.sub(replace, data))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs one PostScript case through zmurun and checks what it did.

    run_case.py RUNNER CASE.ps EXPECTED.out

- standard output must equal EXPECTED.out byte for byte (a unified diff is
  printed when it does not);
- the exit status must equal the number in CASE.rc beside the case (0 when
  there is no such file; the word "nonzero" accepts any failure status);
- when CASE.err exists, each of its lines must appear, in order, as a whole
  line of standard error (the error report; other lines may come between);
  an empty CASE.err asks for an empty standard error.

The case runs with its own folder as the working directory, so that a case
can run a sibling file by its relative name."""
import difflib
import os
import subprocess
import sys

TIMEOUT = 300


def lines_of(data: bytes):
    return data.decode("latin-1").replace("\r\n", "\n").split("\n")


def main() -> int:
    if len(sys.argv) == 2 and sys.argv[1] == "--skip":
        print("zmurun is not built in this tree: PostScript cases skipped")
        return 77
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    runner, case, expected_path = sys.argv[1:]
    base = os.path.splitext(case)[0]
    with open(expected_path, "rb") as f:
        expected = f.read()
    want_rc = "0"
    if os.path.exists(base + ".rc"):
        with open(base + ".rc") as f:
            want_rc = f.read().strip()
    want_err = None
    if os.path.exists(base + ".err"):
        with open(base + ".err", "rb") as f:
            want_err = [l for l in lines_of(f.read()) if l]

    try:
        proc = subprocess.run([runner, os.path.basename(case)], cwd=os.path.dirname(case) or ".",
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as e:
        print(f"FAIL: {case} did not finish within {TIMEOUT} s")
        if e.stdout:
            sys.stdout.write(e.stdout.decode("latin-1")[-4000:])
        return 1

    failures = []
    if proc.stdout != expected:
        diff = difflib.unified_diff(lines_of(expected), lines_of(proc.stdout),
                                    fromfile=os.path.basename(expected_path),
                                    tofile="zmurun stdout", lineterm="")
        failures.append("standard output differs:\n" + "\n".join(diff))
    rc = proc.returncode
    if want_rc == "nonzero":
        if rc == 0:
            failures.append("exit status 0, expected a failure status")
    elif str(rc) != want_rc:
        failures.append(f"exit status {rc}, expected {want_rc}")
    if want_err == []:
        if proc.stderr:
            failures.append("standard error is not empty")
    elif want_err is not None:
        got = lines_of(proc.stderr)
        i = 0
        for line in got:
            if i < len(want_err) and line == want_err[i]:
                i += 1
        if i < len(want_err):
            failures.append("standard error lacks, in this order:\n  " + "\n  ".join(want_err[i:]))

    if failures:
        print(f"FAIL: {case}")
        for f in failures:
            print(f)
        if proc.stderr:
            print("--- standard error ---")
            sys.stdout.write(proc.stderr.decode("latin-1")[-4000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

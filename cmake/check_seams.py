#!/usr/bin/env python3
"""Fails when a symbol is defined both weak and strong in the component archives.

A seam is a weak definition that stands in for a function a later layer
owns (PS_WEAK_SEAM, interp/psseams.h). Once the owner's strong definition
exists, the seam must go: in a static archive the linker takes a member
only for a symbol still undefined, so a seam that is linked in can win over
a strong definition in a member nothing else pulls in, and the real code is
silently shadowed.

Usage: check_seams.py NM ARCHIVE...
Exits 0 when no symbol is both, 1 (listing them) otherwise, 2 when nm fails
or finds nothing.
"""
import subprocess
import sys

WEAK = {"W", "V"}
STRONG = {"T", "D", "B", "R", "G", "S"}


def defined_symbols(nm, archive):
    """(kind, name, member) for every defined symbol of the archive."""
    out = subprocess.run([nm, "--defined-only", "-A", archive], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        # "archive:member:address kind name" (address may be missing).
        head, _, rest = line.rpartition(":")
        fields = rest.split()
        if len(fields) < 2:
            continue
        kind, name = fields[-2], fields[-1]
        member = head.split(":", 1)[1] if ":" in head else head
        yield kind, name, f"{archive.rsplit('/', 1)[-1]}({member})"


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                             capture_output=True, text=True).stdout.splitlines()
        return out if len(out) == len(names) else names
    except (OSError, subprocess.CalledProcessError):
        return names


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    nm, archives = argv[1], argv[2:]
    weak, strong = {}, {}
    seen = 0
    try:
        for archive in archives:
            for kind, name, where in defined_symbols(nm, archive):
                seen += 1
                if kind in WEAK:
                    weak.setdefault(name, []).append(where)
                elif kind in STRONG:
                    strong.setdefault(name, []).append(where)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"nm failed: {e}", file=sys.stderr)
        return 2
    if seen == 0 or not weak:
        # Inline functions are weak definitions too, so an archive set
        # without any means nm's output was not understood.
        print("no symbols read: the check would be vacuous", file=sys.stderr)
        return 2
    both = sorted(set(weak) & set(strong))
    if not both:
        print(f"ok: {len(weak)} weak and {len(strong)} strong definitions, none both")
        return 0
    for name, shown in zip(both, demangle(both)):
        print(f"{shown}: weak in {', '.join(weak[name])}; strong in {', '.join(strong[name])}")
    print(f"{len(both)} symbol(s) defined both weak and strong: delete the seam(s)")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

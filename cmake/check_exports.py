#!/usr/bin/env python3
"""Fails when libvomex.so does not export what it should.

Two checks against the library's dynamic symbol table:

1. Every name that the component archives define with default visibility
   (the C-linkage names of RT_EXPORT, and C++ names given default
   visibility, such as the class binder PdfBind) is exported: a name
   missing from the version script (cmake/vomex.map) is hidden by it.
2. Every entry of the version script's global section is exported: the
   script can only export what the objects define with default
   visibility, so a listed name that is hidden, misspelt or no longer
   defined would silently stay out. A plain name must be exported as it
   is, a pattern with * or ? must match at least one exported name, and a
   quoted name in an extern "C++" block must be exported under that
   demangled name.

Usage: check_exports.py READELF NM LIBRARY ARCHIVE...
(the version script is the vomex.map beside this file).
Exits 0 when both hold, 1 (listing what is missing) otherwise, 2 when a
tool fails or finds nothing.
"""
import fnmatch
import os
import re
import subprocess
import sys

MAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vomex.map")
# Mangled names in namespace std or __gnu_cxx (their typeinfo, vtables and
# guards included).
STD = re.compile(r"^_Z(T[ISVT]|GV)?N?K?(St|Sa|Ss|9__gnu_cxx)")


def declared(readelf, archive):
    """Functions and objects an archive defines with default visibility (C++
    names mangled, as the dynamic symbol table holds them)."""
    out = subprocess.run([readelf, "-sW", archive], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        # "Num: Value Size Type Bind Vis Ndx Name"
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":"):
            continue
        kind, bind, vis, ndx, name = fields[3], fields[4], fields[5], fields[6], fields[7]
        if ndx == "UND" or bind not in ("GLOBAL", "WEAK") or vis != "DEFAULT":
            continue
        if kind not in ("FUNC", "OBJECT"):
            continue
        # The sanitizers' own markers and the standard library's template
        # instances are not ours.
        if "." in name or name.startswith("__") or STD.match(name):
            continue
        names.add(name)
    return names


def exported(nm, library, demangle):
    args = [nm, "-D", "--defined-only"] + (["-C"] if demangle else []) + [library]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        # "address kind name", the name possibly with "@@VERSION".
        fields = line.split(None, 2)
        if len(fields) == 3:
            names.add(fields[2].split("@", 1)[0].strip())
    return names


def map_entries(map_text):
    """(kind, text) of the global section: kind "c" or "c++"."""
    text = re.sub(r"/\*.*?\*/", " ", map_text, flags=re.S)
    start = text.find("global:")
    end = text.find("local:", start)
    if start < 0 or end < 0:
        return []
    body = text[start + len("global:"):end]
    found = []
    cxx = r'extern\s+"C\+\+"\s*\{(.*?)\}\s*;'
    for block in re.finditer(cxx, body, flags=re.S):
        for name in re.findall(r'"([^"]+)"\s*;', block.group(1)):
            found.append(("c++", name))
    for item in re.sub(cxx, " ", body, flags=re.S).split(";"):
        item = item.strip()
        if item:
            found.append(("c", item))
    return found


def main(argv):
    if len(argv) < 5:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    readelf, nm, library, archives = argv[1], argv[2], argv[3], argv[4:]
    try:
        plain = exported(nm, library, False)
        demangled = exported(nm, library, True)
        wanted = set()
        for archive in archives:
            wanted |= declared(readelf, archive)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"tool failed: {error}", file=sys.stderr)
        return 2
    with open(MAP, encoding="utf-8") as f:
        listed = map_entries(f.read())
    if not plain or not wanted or not listed:
        print("no exported names, no declared names or no version-script entries",
              file=sys.stderr)
        return 2
    missing = [f"declared for export, hidden: {n}" for n in sorted(wanted - plain)]
    for kind, name in listed:
        if kind == "c++":
            ok = name in demangled
        elif any(c in name for c in "*?["):
            ok = any(fnmatch.fnmatchcase(n, name) for n in plain)
        else:
            ok = name in plain
        if not ok:
            shown = f'extern "C++" {name}' if kind == "c++" else name
            missing.append(f"listed in vomex.map, not exported: {shown}")
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

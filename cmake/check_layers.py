#!/usr/bin/env python3
"""Fails when a layer folder includes a header of a higher layer.

The layers are the folders named by vomex_component() in
cmake/components.cmake, lowest first. A source of a layer may include
headers of its own folder and of the layers below it, never of a layer
above: so no two folders include each other, directly or through a chain.
A lower layer that must reach a higher one goes through a hook that the
higher layer installs (docs/architecture.md).

Usage: check_layers.py REPO_ROOT
Exits 0 when every include points down, 1 (listing the offenders) otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"', re.M)
COMPONENT = re.compile(r'^\s*vomex_component\(\s*([A-Za-z0-9_]+)\s*\)', re.M)


def layers(root):
    with open(os.path.join(root, "cmake", "components.cmake")) as f:
        return COMPONENT.findall(f.read())


def offenders(root, order):
    rank = {name: i for i, name in enumerate(order)}
    for folder in order:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            with open(os.path.join(path, name), errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if target in rank and rank[target] > rank[folder]:
                    yield f"{folder}/{name} includes {target}/ (a higher layer)"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    order = layers(root)
    if not order:
        print("no layers found in cmake/components.cmake")
        return 2
    bad = list(offenders(root, order))
    for line in bad:
        print(line)
    print(f"{len(order)} layers, {len(bad)} upward includes")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Stages the sidecar runtime (core/, engines/) beside the built executable.

The stamp written with it carries a digest of the staged files, so a changed runtime is
copied into the vault again at the next start.
"""
import hashlib
import os
import shutil
import sys

SKIP = {"__pycache__", ".DS_Store", "tests"}


def main() -> int:
    src, dst = sys.argv[1], sys.argv[2]
    os.makedirs(dst, exist_ok=True)
    digest = hashlib.sha256()
    for part in ("core", "engines"):
        target = os.path.join(dst, part)
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(src, part), target,
                        ignore=shutil.ignore_patterns(*SKIP))
        for root, dirs, files in os.walk(target):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                digest.update(os.path.relpath(path, dst).encode())
                with open(path, "rb") as f:
                    digest.update(f.read())
    with open(os.path.join(src, "runtime_stamp.txt"), encoding="utf-8") as f:
        version = f.read().strip()
    with open(os.path.join(dst, "runtime_stamp.txt"), "w", encoding="utf-8") as f:
        f.write(f"{version}+{digest.hexdigest()[:16]}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

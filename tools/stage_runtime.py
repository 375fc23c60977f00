#!/usr/bin/env python3
"""Stages the sidecar runtime (core/, engines/) beside the built executable.

The stamp written with it carries the release version the build stamps and a digest of the
staged files, so a changed runtime is copied into the vault again at the next start. The version
is also written into the staged core (core/release_version.txt), where the sidecar reads it.
"""
import hashlib
import os
import shutil
import sys

SKIP = {"__pycache__", ".DS_Store", "tests"}


def main() -> int:
    src, dst, version = sys.argv[1], sys.argv[2], sys.argv[3].strip()
    os.makedirs(dst, exist_ok=True)
    digest = hashlib.sha256()
    for part in ("core", "engines"):
        target = os.path.join(dst, part)
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(src, part), target,
                        ignore=shutil.ignore_patterns(*SKIP))
        if part == "core":
            with open(os.path.join(target, "release_version.txt"), "w", encoding="utf-8") as f:
                f.write(version + "\n")
        for root, dirs, files in os.walk(target):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                digest.update(os.path.relpath(path, dst).encode())
                with open(path, "rb") as f:
                    digest.update(f.read())
    with open(os.path.join(dst, "runtime_stamp.txt"), "w", encoding="utf-8") as f:
        f.write(f"{version}+{digest.hexdigest()[:16]}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

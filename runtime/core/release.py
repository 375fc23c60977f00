"""The release version the sidecar reports, as the build stamped it for the core: the staged
runtime holds it in core/release_version.txt; a source tree run directly reads the tree's file
VERSION."""

import os

_HERE = os.path.dirname(os.path.abspath(__file__))


def _read_version():
    for path in (os.path.join(_HERE, "release_version.txt"), os.path.join(_HERE, "..", "..", "VERSION")):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read().strip()
        except OSError:
            continue
        if text:
            return text
    return "0.0.0"


VERSION = _read_version()

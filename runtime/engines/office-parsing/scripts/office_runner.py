"""Office parsing engine: Word documents, workbooks, delimited and plain text into page blocks.

Arguments, events, outputs, exit codes and the test hook are described in core/engine.py.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))

from core.engine import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main("office-parsing"))

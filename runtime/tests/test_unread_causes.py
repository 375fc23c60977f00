"""The names the engines give a page whose content could not be extracted are the ones the shared
table of the import log lists (tests/data/import_log_lines.json), which the interface words; every
name the sources pass is among them."""
import json
import os
import re
import sys
import unittest

RUNTIME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, RUNTIME)
TABLE = os.path.join(os.path.dirname(RUNTIME), "tests", "data", "import_log_lines.json")

from core import asr, parsers  # noqa: E402


def named_causes():
    """Every cause name written out in the runtime's sources where a page is stored unread."""
    found = set()
    core = os.path.join(RUNTIME, "core")
    for name in sorted(os.listdir(core)):
        if not name.endswith(".py"):
            continue
        with open(os.path.join(core, name), encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r'unextracted\(([^()]|\([^()]*\))*?,\s*"([a-z_]+)"\s*\)', text):
            found.add(m.group(2))
        for m in re.finditer(r'cause = "([a-z_]+)"(?: if .*? else "([a-z_]+)")?', text):
            found.update(g for g in m.groups() if g)
    found.update(asr.REASONS)  # why a recording was not sent
    return found


class UnreadCausesTest(unittest.TestCase):
    def test_the_engines_causes_are_the_shared_tables(self):
        with open(TABLE, encoding="utf-8") as f:
            table = json.load(f)["unread_causes"]
        self.assertEqual(sorted(parsers.UNREAD_CAUSES), sorted(table))

    def test_every_cause_the_sources_name_is_a_known_one(self):
        named = named_causes()
        self.assertGreaterEqual(len(named), 5, named)
        self.assertLessEqual(named, set(parsers.UNREAD_CAUSES))


if __name__ == "__main__":
    unittest.main()

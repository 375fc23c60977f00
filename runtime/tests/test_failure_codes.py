"""Every code an engine's error event can carry as its category has a kind the interface words:
the shared table of kinds (tests/data/error_kinds.json) names it as an import kind's
`engine_code`, or the core words it as an engine's failure of another kind (below)."""
import json
import os
import re
import unittest

RUNTIME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(os.path.dirname(RUNTIME), "tests", "data", "error_kinds.json")

# Codes no import meets: the core always hands the engines their sheets and decoded text, and
# refuses an unimportable type before any engine runs. They read as an engine's failure.
UNMET = {"SHEETS_MISSING", "TEXT_MISSING", "UNSUPPORTED_TYPE"}


def raised_categories():
    """The category of every engine error the runtime's sources raise: the category given, else
    the code (a source the engines cannot read always has FILE_UNREADABLE)."""
    found = set()
    core = os.path.join(RUNTIME, "core")
    for name in sorted(os.listdir(core)):
        if not name.endswith(".py"):
            continue
        with open(os.path.join(core, name), encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r'EngineError\(\s*"([A-Z_]+)"([^)]*)\)', text):
            given = re.search(r'"([A-Z_]+)"\s*$', m.group(2).strip())
            found.add(given.group(1) if given else m.group(1))
        if re.search(r"\bunreadable\(", text):
            found.add("FILE_UNREADABLE")
        if "EngineError(PDF_ENCRYPTED" in text:
            found.add("PDF_ENCRYPTED")
        if '"ENGINE_CRASH"' in text:
            found.add("ENGINE_CRASH")
    return found


class FailureCodesTest(unittest.TestCase):
    def test_every_raised_category_has_a_kind_in_the_shared_table(self):
        with open(TABLE, encoding="utf-8") as f:
            kinds = json.load(f)["kinds"]
        named = {k["engine_code"]: k["kind"] for k in kinds if "engine_code" in k}
        self.assertTrue(all(kind.startswith("import.") for kind in named.values()))
        raised = raised_categories()
        self.assertIn("PDF_ENCRYPTED", raised)
        self.assertIn("OFFICE_TOO_LARGE", raised)
        for code in sorted(raised - UNMET):
            self.assertIn(code, named, f"{code} has no kind the interface words")
        self.assertTrue(UNMET.isdisjoint(named))


if __name__ == "__main__":
    unittest.main()

"""The stand-in's search takes the command's named fields, offset included."""

import inspect
import json
import os
import unittest

from core import search
from tests.test_search import CASE, SearchFixture

# The one list of search's named fields, read by the core's tests too.
FIELDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data", "search_fields.json")


def load_fields():
    with open(FIELDS, encoding="utf-8") as f:
        return json.load(f)


class SameFieldsAsTheCore(unittest.TestCase):
    def test_search_takes_the_fields_of_the_table_in_its_order_with_its_defaults(self):
        table = load_fields()
        names = [f["name"] for f in table["fields"]]
        for call in (search.search_response, search.search):
            with self.subTest(call=call.__name__):
                params = list(inspect.signature(call).parameters.values())
                self.assertEqual(params[0].name, "db_path")
                self.assertEqual([p.name for p in params[1:]], names + table["sidecar_only"])
                by_name = {p.name: p for p in params}
                for f in table["fields"]:
                    p = by_name[f["name"]]
                    if f.get("required"):
                        self.assertIs(p.default, inspect.Parameter.empty, f["name"])
                    else:
                        self.assertIs(p.kind, inspect.Parameter.KEYWORD_ONLY, f["name"])
        # The hits' call takes the core's defaults; the whole reply has no limit of its own.
        defaults = {p.name: p.default for p in inspect.signature(search.search).parameters.values()}
        for f in table["fields"]:
            if not f.get("required"):
                with self.subTest(field=f["name"]):
                    self.assertEqual(defaults[f["name"]], f["default"])


class NamedFields(SearchFixture):
    def test_fields_after_the_query_are_taken_by_name_only(self):
        for call in (search.search_response, search.search):
            with self.subTest(call=call.__name__):
                with self.assertRaises(TypeError):
                    call(self.db, CASE, "借 款", "exact", None, 10)  # by position: no value can take another's place

    def test_the_core_keys_given_by_their_names_are_searched(self):
        sent = {"caseId": CASE, "query": "借 款", "mode": "exact", "docId": None, "sectionKey": None,
                "limit": 1, "offset": 1}
        by_key = {f["key"]: f["name"] for f in load_fields()["fields"]}
        whole = search.search_response(self.db, CASE, "借 款", mode="exact")
        r = search.search_response(self.db, **{by_key[k]: v for k, v in sent.items()})
        self.assertEqual([h["block_id"] for h in r["hits"]], [h["block_id"] for h in whole["hits"]][1:2])
        self.assertEqual(r["offset"], 1)

    def test_an_offset_gives_a_window_of_the_whole_result_with_its_count(self):
        whole = search.search_response(self.db, CASE, "借 款", mode="exact")
        ids = [h["block_id"] for h in whole["hits"]]
        self.assertGreaterEqual(len(ids), 2)
        cases = [  # (offset, limit, the window's ids)
            (0, 1, ids[:1]),
            (1, 1, ids[1:2]),
            (1, None, ids[1:]),
            (len(ids), 5, []),
            (-3, 1, ids[:1]),
        ]
        for offset, limit, want in cases:
            with self.subTest(offset=offset, limit=limit):
                r = search.search_response(self.db, CASE, "借 款", mode="exact", limit=limit, offset=offset)
                self.assertEqual([h["block_id"] for h in r["hits"]], want)
                self.assertEqual((r["total_hits"], r["total_matches"], r["offset"]), (len(want), len(ids), max(offset, 0)))
        self.assertNotIn("total_matches", whole)
        empty = search.search_response(self.db, CASE, ' " ', mode="exact", offset=0)
        self.assertEqual((empty["total_matches"], empty["offset"], empty["hits"]), (0, 0, []))


if __name__ == "__main__":
    unittest.main()

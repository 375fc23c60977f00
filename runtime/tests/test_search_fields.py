"""The stand-in's search takes the command's named fields, offset included."""

import unittest

from core import search
from tests.test_search import CASE, SearchFixture


class NamedFields(SearchFixture):
    def test_fields_after_the_query_are_taken_by_name_only(self):
        for call in (search.search_response, search.search):
            with self.subTest(call=call.__name__):
                with self.assertRaises(TypeError):
                    call(self.db, CASE, "借 款", "exact", None, 10)  # by position: no value can take another's place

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

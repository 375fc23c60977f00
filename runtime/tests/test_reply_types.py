"""The replies the core passes on from the stand-in are checked against the command table: every
such command is checked by some test of the stand-in, and the check finds a reply unlike the table."""

import os
import re
import unittest

from tests.reply_types import REPLIES, reply_faults

TESTS = os.path.dirname(os.path.abspath(__file__))


class ReplyTypesTest(unittest.TestCase):
    def test_every_reply_the_stand_in_makes_is_checked_by_a_test(self):
        checked = set()
        for name in os.listdir(TESTS):
            if name.startswith("test_") and name.endswith(".py"):
                with open(os.path.join(TESTS, name), encoding="utf-8") as f:
                    checked.update(re.findall(r"""reply_faults\([^)]*?['"]([a-z_]+)['"]\)""", f.read()))
        self.assertGreater(len(REPLIES), 0)
        self.assertEqual(sorted(set(REPLIES) - checked), [])

    def test_a_reply_unlike_the_table_is_found(self):
        card = {"id": "fc_1", "case_id": "c", "doc_id": None, "seq_page_num": 2, "printed_page_label": "2",
                "deck_name": "d", "card_type": "qa", "front_md": "f", "back_md": "b", "feynman_analogy": "",
                "mastery_level": 0, "next_review_at": None, "created_at": "2024-01-01 00:00:00"}
        self.assertEqual(reply_faults({"cards": [card], "total_count": 1}, "list_academic_flashcards"), [])
        bad = dict(card, mastery_level="0", extra=1)
        del bad["back_md"]
        self.assertEqual(reply_faults({"cards": [bad], "total_count": True}, "list_academic_flashcards"), [
            "list_academic_flashcards.cards[0].back_md: missing",
            "list_academic_flashcards.cards[0].mastery_level: not number",
            "list_academic_flashcards.cards[0].extra: not in the table",
            "list_academic_flashcards.total_count: not number",
        ])
        intuition = {"doc_id": "d", "doc_title": "t", "page_start": 1, "page_end": 1, "inline_citation": "",
                     "intuition_analogy": "", "derivation_steps": [], "misconceptions": [], "socratic_check": "",
                     "model_used": True, "model_reply_form": "text", "model_error": None, "model_absent": None}
        self.assertEqual(reply_faults(intuition, "generate_feynman_intuition"), [])
        self.assertEqual(reply_faults(dict(intuition, model_reply_form="xml"), "generate_feynman_intuition"),
                         ["generate_feynman_intuition.model_reply_form: not 'json' | 'text' | null"])


if __name__ == "__main__":
    unittest.main()

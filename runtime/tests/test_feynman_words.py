"""Teach-back compares Chinese by the page's own words, never by fragments of them."""

import unittest

from core import feynman

PAGE = ("在横向场中，量子比特发生翻转。电子退相干会破坏量子比特的相干性。"
        "横向场越强，电子退相干越快，量子比特越不稳定。")


class TeachbackWordsTest(unittest.TestCase):
    def test_page_terms_are_whole_words(self):
        terms = feynman.page_terms(PAGE, 10)
        for word in ("量子比特", "电子退相干", "横向场"):
            self.assertIn(word, terms)
        for fragment in ("子退", "退相", "子比", "横向场中", "场越"):
            self.assertNotIn(fragment, terms)

    def test_feedback_names_words_not_fragments(self):
        cases = [
            # (learner's explanation, words praised, words flagged as not on the page)
            ("横向会让量子比特翻转，电子退相干使它失去相干性", {"量子比特", "电子退相干", "相干性"}, set()),
            ("量子比特在超导腔里翻转，挫晶和挫晶", {"量子比特"}, {"超导腔", "挫晶"}),
            ("量子比特失去了", {"量子比特"}, set()),  # a short everyday word said once is no drift
            ("电子退相干很快", {"电子退相干"}, set()),
        ]
        for explanation, praised, drifted in cases:
            with self.subTest(explanation=explanation):
                score, mastered, _leaps, drifts, _questions = feynman.teachback_rules(PAGE, explanation)
                said = {m[len("正确讲到了「"):-1] for m in mastered}
                self.assertEqual(said, praised)
                flagged = {d[1:d.index("」")] for d in drifts}
                self.assertEqual(flagged, drifted)
                self.assertTrue(0 <= score <= 100)

    def test_latin_pages_still_compare_by_words(self):
        page = "Attention mechanisms weigh every token. Attention divides the scores."
        score, mastered, _leaps, drifts, _q = feynman.teachback_rules(page, "Attention weighs tokens with transformers")
        self.assertIn("正确讲到了「attention」", mastered)
        self.assertIn("「transformers」在原文本页中没有出现，注意是否偷换了概念", drifts)
        self.assertGreater(score, 0)


if __name__ == "__main__":
    unittest.main()

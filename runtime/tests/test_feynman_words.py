"""Teach-back compares Chinese by the page's own words, never by fragments of them."""

import json
import os
import sqlite3
import tempfile
import unittest

from core import feynman
from tests import fixtures as fx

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


# A page of a history monograph, as its text layer reads (a heading, references to archive volumes).
HISTORY_PAGE = """第三章 黄河水灾与开封城市社会（1938—1947）

1938年6月，国民政府为阻滞日军西进，在郑州花园口掘开黄河大堤。据开封档案第3卷所载，决堤后黄河改道南流，
豫东、皖北、苏北四十四个县被淹，形成绵延数百公里的黄泛区。开封档案第5卷中的赈济报告显示，灾民流离失所，
仅开封一地收容的难民即逾十万人。黄泛区的形成不仅造成了巨大的人口损失，也深刻改变了区域的农业结构与社会秩序。
水灾之后，土地盐碱化与沙化加剧，农业生产长期难以恢复；难民的大规模迁移则使开封城市的人口构成、
粮食供应与公共卫生面临沉重压力。地方政府与慈善团体设立粥厂、收容所，开展赈济，但由于战时财政困难，
赈济款项屡屡短缺。1947年花园口堵口工程完成，黄河回归故道，然而黄泛区的社会重建仍持续多年。"""

FAITHFUL = ("1938年国民政府为了阻止日军西进，在花园口扒开了黄河大堤，黄河改道向南，淹没了豫东、皖北、苏北四十多个县，"
            "形成了黄泛区。档案里的赈济报告说难民流离失所，开封收容的难民超过十万。黄泛区造成了巨大的人口损失，"
            "改变了农业结构和社会秩序：土地盐碱化、沙化，农业生产难以恢复，开封城市的人口、粮食供应和公共卫生压力很大。"
            "政府和慈善团体设粥厂、收容所赈济，但战时财政困难，赈济款项短缺。1947年花园口堵口，黄河回归故道，社会重建持续多年。")
# The same retelling in traditional characters.
FAITHFUL_TRADITIONAL = (
    "1938年國民政府為了阻止日軍西進，在花園口扒開了黃河大堤，黃河改道向南，淹沒了豫東、皖北、蘇北四十多個縣，形成了黃泛區。"
    "檔案裡的賑濟報告說難民流離失所，開封收容的難民超過十萬。黃泛區造成了巨大的人口損失，改變了農業結構和社會秩序。"
    "政府和慈善團體設粥廠、收容所賑濟，但戰時財政困難，賑濟款項短缺。1947年花園口堵口，黃河回歸故道。")
WRONG = ("1949年以后，长江三峡修建水库引发了移民问题，上海的工厂因此大量迁往内地，工业化加快，"
         "城市居民的收入普遍提高，政府通过减税鼓励企业投资，形成了新的经济特区。")
WRONG_RIVER = "黄河是中国第二长河，发源于青藏高原，流经九个省区，最后注入渤海，沿岸有很多古都。"
PARTIAL = "黄河决堤以后出现了黄泛区，很多难民到了开封，政府开展赈济。"


class HistoryPageTest(unittest.TestCase):
    def test_scores_follow_what_the_retelling_carries(self):
        cases = [(FAITHFUL, 80, 100), (FAITHFUL_TRADITIONAL, 80, 100), (PARTIAL, 40, 79), (WRONG, 0, 39),
                 (WRONG_RIVER, 0, 39)]
        for explanation, low, high in cases:
            with self.subTest(explanation=explanation[:12]):
                score = feynman.teachback_rules(HISTORY_PAGE, explanation)[0]
                self.assertTrue(low <= score <= high, score)

    def test_only_whole_words_and_claims_are_named(self):
        terms = feynman.page_terms(HISTORY_PAGE, 10)
        for word in ("开封", "黄河", "黄泛区", "赈济", "花园口"):
            self.assertIn(word, terms)
        for explanation in (FAITHFUL, FAITHFUL_TRADITIONAL, PARTIAL, WRONG, WRONG_RIVER):
            _, mastered, _, drifts, questions = feynman.teachback_rules(HISTORY_PAGE, explanation)
            named = [m[len("正确讲到了「"):-1] for m in mastered] + [d[1:d.index("」")] for d in drifts] + \
                [q[q.index("「") + 1:q.index("」")] for q in questions]
            for name in named:
                with self.subTest(explanation=explanation[:12], name=name):
                    self.assertNotIn(name, ("开封档案第", "档案第", "封档", "以后出现"))
                    self.assertFalse(name.endswith("第"), name)
                    self.assertTrue(name in HISTORY_PAGE or name in explanation, name)
        # A faithful retelling is named no drift; a wrong one is named by its claims.
        self.assertEqual(feynman.teachback_rules(HISTORY_PAGE, FAITHFUL)[3], [])
        self.assertEqual(feynman.teachback_rules(HISTORY_PAGE, FAITHFUL_TRADITIONAL)[3], [])
        drifts = feynman.teachback_rules(HISTORY_PAGE, WRONG)[3]
        self.assertEqual(drifts[0], "「长江三峡修建水库引发了移民问题」在原文本页中没有出现，注意是否偷换了概念")

    def test_a_long_retelling_without_punctuation_is_read_in_bounded_time(self):
        import time
        started = time.monotonic()
        score = feynman.teachback_rules(HISTORY_PAGE * 3, "黄泛区形成后难民流离失所农业生产难以恢复" * 2000)[0]
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertTrue(0 <= score <= 100)

    def test_the_verb_scores_a_page_of_the_project(self):
        with tempfile.TemporaryDirectory() as tmp:
            vault = os.path.join(tmp, "vault")
            db = fx.new_db(vault, "case_h")
            conn = sqlite3.connect(db)
            conn.execute("INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES ('d1', 'case_h', '黄泛区研究', 'book')")
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label)"
                         " VALUES ('p1', 'case_h', 'd1', 1, '57')")
            for i, para in enumerate(HISTORY_PAGE.split("\n\n")):
                conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                             " VALUES (?, 'case_h', 'd1', 'p1', ?, ?)", (f"b{i}", i, para))
            conn.commit()
            conn.close()
            scores = {}
            for name, explanation in (("faithful", FAITHFUL), ("wrong", WRONG)):
                code, out, err = fx.run_cli(db, vault, "academic-feynman-teachback", "--case-id", "case_h",
                                            "--doc-id", "d1", "--page-no", "1", "--config-stdin",
                                            stdin={"learner_explanation": explanation,
                                                   "auto_create_flashcard": False, "llm": None})
                self.assertEqual(code, 0, err)
                reply = json.loads(out)
                self.assertFalse(reply["model_used"])
                scores[name] = reply["mastery_score"]
            self.assertGreaterEqual(scores["faithful"], 80)
            self.assertLess(scores["wrong"], 40)


if __name__ == "__main__":
    unittest.main()

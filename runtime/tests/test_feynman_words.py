"""Teach-back by the local rules measures a retelling by the page's own words, never by fragments
of them: which terms it covers and which of the page's relations it keeps; it gives no score."""

import json
import re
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
                measured = feynman.teachback_rules(PAGE, explanation)
                said = {t["term"] for t in measured["terms"] if t["covered"]}
                self.assertEqual(said, praised)
                self.assertEqual(set(measured["off_page_words"]), drifted)
                self.assertEqual(measured["terms_covered"], len(praised))

    def test_latin_pages_still_compare_by_words(self):
        page = "Attention mechanisms weigh every token. Attention divides the scores."
        measured = feynman.teachback_rules(page, "Attention weighs tokens with transformers")
        self.assertIn({"term": "attention", "covered": True}, measured["terms"])
        self.assertIn("transformers", measured["off_page_words"])
        self.assertGreater(measured["terms_covered"], 0)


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


def covered(measured):
    return measured["terms_covered"] / measured["terms_total"]


class HistoryPageTest(unittest.TestCase):
    def test_what_is_measured_follows_what_the_retelling_carries(self):
        cases = [(FAITHFUL, 0.8, 1.0), (FAITHFUL_TRADITIONAL, 0.8, 1.0), (PARTIAL, 0.4, 0.79), (WRONG, 0, 0.39),
                 (WRONG_RIVER, 0, 0.39)]
        for explanation, low, high in cases:
            with self.subTest(explanation=explanation[:12]):
                share = covered(feynman.teachback_rules(HISTORY_PAGE, explanation))
                self.assertTrue(low <= share <= high, share)

    def test_only_whole_words_and_claims_are_named(self):
        terms = feynman.page_terms(HISTORY_PAGE, 10)
        for word in ("开封", "黄河", "黄泛区", "赈济", "花园口"):
            self.assertIn(word, terms)
        for explanation in (FAITHFUL, FAITHFUL_TRADITIONAL, PARTIAL, WRONG, WRONG_RIVER):
            measured = feynman.teachback_rules(HISTORY_PAGE, explanation)
            named = [t["term"] for t in measured["terms"]] + measured["off_page_words"] + \
                [t for r in measured["relations"] for t in r["terms"]]
            for name in named:
                with self.subTest(explanation=explanation[:12], name=name):
                    self.assertNotIn(name, ("开封档案第", "档案第", "封档", "以后出现"))
                    self.assertFalse(name.endswith("第"), name)
                    self.assertTrue(name in HISTORY_PAGE or name in explanation, name)
        # A faithful retelling uses no word off the page; a wrong one is named by its claims.
        self.assertEqual(feynman.teachback_rules(HISTORY_PAGE, FAITHFUL)["off_page_words"], [])
        self.assertEqual(feynman.teachback_rules(HISTORY_PAGE, FAITHFUL_TRADITIONAL)["off_page_words"], [])
        off = feynman.teachback_rules(HISTORY_PAGE, WRONG)["off_page_words"]
        self.assertEqual(off[0], "长江三峡修建水库引发了移民问题")

    def test_a_long_retelling_without_punctuation_is_read_in_bounded_time(self):
        import time
        started = time.monotonic()
        measured = feynman.teachback_rules(HISTORY_PAGE * 3, "黄泛区形成后难民流离失所农业生产难以恢复" * 2000)
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertGreater(measured["terms_covered"], 0)

    def test_the_verb_measures_a_page_of_the_project(self):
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
            shares = {}
            for name, explanation in (("faithful", FAITHFUL), ("wrong", WRONG)):
                code, out, err = fx.run_cli(db, vault, "academic-feynman-teachback", "--case-id", "case_h",
                                            "--doc-id", "d1", "--page-no", "1", "--config-stdin",
                                            stdin={"learner_explanation": explanation,
                                                   "auto_create_flashcard": False, "llm": None})
                self.assertEqual(code, 0, err)
                reply = json.loads(out)
                self.assertFalse(reply["model_used"])
                self.assertIsNone(reply["mastery_score"])  # no rule judges understanding
                shares[name] = covered(reply["measured"])
            self.assertGreaterEqual(shares["faithful"], 0.8)
            self.assertLess(shares["wrong"], 0.4)


RUSSIAN_PDF = "/usr/share/doc/texlive-doc/xelatex/xecyr/howto-tex-ru-x.pdf"
# A faithful retelling of that page's first steps, in Chinese, and in Russian in one's own words.
RUSSIAN_IN_CHINESE = ("TeX 不能像 Word 那样交互使用，直接运行安装目录里的可执行文件不会有任何结果。"
                      "正确的做法是：先在能把文本保存为 Unicode（UTF-8）的编辑器里输入文本，例如 Notepad++、Vim、"
                      "AkelPad，而不是 Word；文本里不要有连字符、页码和字体强调。然后用额外的空行分隔各段，"
                      "因为段首缩进和多余的空格对 TeX 毫无意义。")
RUSSIAN_RETOLD = ("С TeX нельзя работать интерактивно, как с Word. Сначала нужно набрать текст в текстовом редакторе, "
                  "который умеет сохранять текст в кодировке Unicode, например Notepad++ или Vim. Затем следует "
                  "разделить абзацы пустыми строками.")


def page_text_of(path, page=1):
    import subprocess
    proc = subprocess.run(["pdftotext", "-enc", "UTF-8", "-f", str(page), "-l", str(page), path, "-"],
                          capture_output=True, timeout=60)
    return proc.stdout.decode("utf-8", "replace")


def statuses(measured):
    return {tuple(r["terms"]): r["status"] for r in measured["relations"]}


class MeasuredNotScored(unittest.TestCase):
    def test_nonsense_of_the_pages_own_words_is_never_called_understanding(self):
        import random
        words = re.findall(r"[\u4e00-\u9fff]{2,4}|\d+", HISTORY_PAGE)
        random.Random(3).shuffle(words)
        measured = feynman.teachback_rules(HISTORY_PAGE, "".join(words[:60]) + "。")
        self.assertGreaterEqual(covered(measured), 0.7)  # the words are all there …
        self.assertLess(measured["relations_kept"], measured["relations_total"] / 2)  # … their relations are not
        self.assertIn("order_changed", statuses(measured).values())
        self.assertNotIn("mastery_score", measured)

    def test_word_order_negations_numbers_and_opposites_count(self):
        cases = [  # (page, retelling, relation, what the rules say of it)
            (PAGE, "在横向场中，量子比特发生翻转。横向场越弱，电子退相干越慢，量子比特越稳定。",
             ("横向场", "电子退相干"), "reversed"),
            (PAGE, "在横向场中，量子比特发生翻转。横向场越强，电子退相干越快，量子比特越稳定。",
             ("电子退相干", "量子比特"), "negation_changed"),
            (PAGE, "在横向场中，量子比特发生翻转。横向场越强，电子退相干越快，量子比特越不稳定。",
             ("电子退相干", "量子比特"), "kept"),
            (HISTORY_PAGE, FAITHFUL.replace("1938", "1948"), ("花园口", "黄河"), "number_changed"),
            (HISTORY_PAGE, FAITHFUL, ("花园口", "黄河"), "kept"),
            ("The gradient does not vanish when the rate is small.", "The gradient vanishes when the rate is small.",
             ("gradient", "vanish"), "negation_changed"),
            ("Heating causes expansion of the metal rod.", "Expansion of the metal rod causes heating.",
             ("heating", "causes"), "order_changed"),
            ("Heating causes expansion of the metal rod.", "Heating of a metal rod causes its expansion.",
             ("heating", "causes"), "kept"),
        ]
        for page, retelling, relation, want in cases:
            with self.subTest(retelling=retelling[:24], relation=relation):
                self.assertEqual(statuses(feynman.teachback_rules(page, retelling))[relation], want)

    def test_a_faithful_retelling_in_ones_own_words_is_measured_not_failed(self):
        measured = feynman.teachback_rules(HISTORY_PAGE, PARTIAL)
        self.assertTrue(measured["comparable"])
        self.assertEqual(measured["off_page_words"], [])
        self.assertFalse({"reversed", "negation_changed", "number_changed"} & set(statuses(measured).values()))
        self.assertEqual([t["term"] for t in measured["terms"]][:4], ["黄河", "开封", "社会", "花园口"])  # page order

    @unittest.skipUnless(os.path.isfile(RUSSIAN_PDF), "TeX Live's Russian XeLaTeX howto (texlive-lang-cyrillic docs)")
    def test_a_retelling_in_another_language_than_the_page_is_not_compared(self):
        page = page_text_of(RUSSIAN_PDF)
        measured = feynman.teachback_rules(page, RUSSIAN_IN_CHINESE)
        self.assertEqual((measured["comparable"], measured["page_lang"], measured["explanation_lang"]),
                         (False, "ru", "zh"))
        self.assertEqual((measured["terms"], measured["relations"], measured["off_page_words"]), ([], [], []))
        own = feynman.teachback_rules(page, RUSSIAN_RETOLD)
        self.assertTrue(own["comparable"])
        self.assertGreater(own["terms_covered"], 0)  # a Russian retelling is read by its Russian words
        with tempfile.TemporaryDirectory() as tmp:
            vault = os.path.join(tmp, "vault")
            db = fx.new_db(vault, "case_r")
            conn = sqlite3.connect(db)
            conn.execute("INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES ('d1', 'case_r', 'howto', 'notes')")
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_r', 'd1', 1)")
            conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                         " VALUES ('b1', 'case_r', 'd1', 'p1', 0, ?)", (page,))
            conn.commit()
            conn.close()
            code, out, err = fx.run_cli(db, vault, "academic-feynman-teachback", "--case-id", "case_r", "--doc-id", "d1",
                                        "--page-no", "1", "--config-stdin",
                                        stdin={"learner_explanation": RUSSIAN_IN_CHINESE, "auto_create_flashcard": True,
                                               "llm": None})
            self.assertEqual(code, 0, err)
            reply = json.loads(out)
            self.assertIsNone(reply["mastery_score"])
            self.assertFalse(reply["measured"]["comparable"])
            self.assertEqual((reply["concept_drifts"], reply["created_flashcard_id"]), ([], None))
            self.assertNotIn("偷换", out)


def installed_doc(rel):
    """A manual TeX Live's documentation installs, under either of its folders."""
    for root in ("/usr/share/doc/texlive-doc", "/usr/share/texlive/texmf-dist/doc"):
        path = os.path.join(root, rel)
        if os.path.isfile(path):
            return path
    return None


BTXDOC = installed_doc("bibtex/base/btxdoc.pdf")
ZHLINESKIP = installed_doc("latex/zhlineskip/zhlineskip.pdf")
SCRGUIDE_DE = installed_doc("latex/koma-script/scrguide-de.pdf")
CHANGED = {"reversed", "negation_changed", "number_changed", "order_changed"}

# btxdoc's first page retold in one's own words, in English and in other languages.
BTX_PARAPHRASE = (
    "This documentation, for BibTeX version 0.99b, is meant for general BibTeX users; designers of bibliography "
    "styles should read it first and then read Designing BibTeX Styles. BibTeX 0.99b is not compatible with the "
    "old style files, and BibTeX 0.98i is not compatible with the new ones; the new BibTeX, however, still works "
    "with old database files. To produce the reference list you run LaTeX on the document, then BibTeX, and then "
    "LaTeX twice more.")
BTX_GERMAN = ("BibTeX 0.99b: gedacht für normale Nutzer. Stil-Designer lesen danach „Designing BibTeX Styles“. "
              "Alte Stildateien funktionieren nicht mehr, alte Datenbanken schon.")
BTX_FRENCH = ("Cette documentation pour BibTeX 0.99b vise les utilisateurs; les créateurs de styles liront ensuite "
              "« Designing BibTeX Styles ». Les anciens fichiers de style ne marchent plus.")
BTX_SPANISH = ("Esta guía de BibTeX 0.99b es para los usuarios; quienes diseñan estilos leerán después "
               "«Designing BibTeX Styles». Los archivos de estilo viejos ya no sirven.")
# zhlineskip's second page retold in one's own words.
ZH_PARAPHRASE = ("在西文排版里，相邻两行基线之间的距离叫行距。西文字母和字框之间空隙较大，所以不需要插很高的铅条。"
                 "绿色方框就是 em-box，它的实际边长就是西文字号。")


@unittest.skipUnless(BTXDOC and ZHLINESKIP, "TeX Live's BibTeX and zhlineskip manuals")
class RetellingsOfRealPages(unittest.TestCase):
    def test_a_retelling_is_told_apart_by_its_words_not_its_script(self):
        page = page_text_of(BTXDOC)
        for retelling, lang in ((BTX_GERMAN, "de"), (BTX_FRENCH, "fr"), (BTX_SPANISH, "es")):
            with self.subTest(lang=lang):
                measured = feynman.teachback_rules(page, retelling)
                self.assertEqual((measured["comparable"], measured["page_lang"], measured["explanation_lang"]),
                                 (False, "en", lang))
                self.assertEqual(measured["relations"], [])
        self.assertTrue(feynman.teachback_rules(page, BTX_PARAPHRASE)["comparable"])

    @unittest.skipUnless(SCRGUIDE_DE, "KOMA-Script's German guide")
    def test_an_english_retelling_of_a_german_page_is_not_compared(self):
        page = page_text_of(SCRGUIDE_DE, 24)
        retelling = ("Before reporting a bug, check whether the problem also occurs with a standard class; if it does, "
                     "the fault is probably not in KOMA-Script and the question belongs in a public forum.")
        measured = feynman.teachback_rules(page, retelling)
        self.assertEqual((measured["comparable"], measured["page_lang"], measured["explanation_lang"]),
                         (False, "de", "en"))

    def test_a_faithful_paraphrase_keeps_its_relations(self):
        for pdf, page_no, paraphrase in ((BTXDOC, 1, BTX_PARAPHRASE), (ZHLINESKIP, 2, ZH_PARAPHRASE)):
            with self.subTest(pdf=os.path.basename(pdf)):
                measured = feynman.teachback_rules(page_text_of(pdf, page_no), paraphrase)
                changed = [r for r in measured["relations"] if r["status"] in CHANGED]
                self.assertEqual(changed, [])
                self.assertGreaterEqual(measured["relations_kept"], 2)

    def test_a_reversed_sentence_is_caught_and_the_pages_own_sentence_kept(self):
        cases = [  # (page, retelling, the page sentence it retells, what the rules say of it)
            ((ZHLINESKIP, 2), "绿色方框不是 em-box。", "绿色方框即为 em-box", "negation_changed"),
            ((ZHLINESKIP, 2), "西文字体里，绿色方框不是 em-box。", "绿色方框即为 em-box", "negation_changed"),
            ((ZHLINESKIP, 2), "绿色方框即为 em-box，它在纸上的实际边长就是西文字号。", "绿色方框即为 em-box", "kept"),
            ((BTXDOC, 1), "BibTeX 0.99b is compatible with the old style files.", "0.99b is not compatible",
             "negation_changed"),
            ((BTXDOC, 1), "Note: BibTeX 0.99b is not compatible with the old style files.", "0.99b is not compatible",
             "kept"),
        ]
        for (pdf, page_no), retelling, sentence, want in cases:
            with self.subTest(retelling=retelling):
                measured = feynman.teachback_rules(page_text_of(pdf, page_no), retelling)
                said = [r for r in measured["relations"] if r["status"] != "missing"]
                # Only the sentence retold is judged: no other sentence of the page counts against it.
                self.assertEqual([r for r in said if r["status"] in CHANGED and sentence not in r["page_text"]], [])
                self.assertIn(want, {r["status"] for r in said if sentence in r["page_text"]})
                if want == "kept":
                    self.assertEqual([r for r in said if r["status"] in CHANGED], [])


class ModelReplyNotInForm(unittest.TestCase):
    """A model reply that is not the JSON asked for made a "misconception" card of its own text."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = fx.new_db(self.vault, "case_m")
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES ('d1', 'case_m', '黄泛区研究', 'book')")
        conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_m', 'd1', 1)")
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                     " VALUES ('b1', 'case_m', 'd1', 'p1', 0, ?)", (HISTORY_PAGE,))
        conn.commit()
        conn.close()

    def tearDown(self):
        self.tmp.cleanup()

    def teachback(self, server):
        code, out, err = fx.run_cli(self.db, self.vault, "academic-feynman-teachback", "--case-id", "case_m",
                                    "--doc-id", "d1", "--page-no", "1", "--config-stdin",
                                    stdin={"learner_explanation": PARTIAL, "auto_create_flashcard": True,
                                           "llm": server.block()})
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def test_a_reply_not_in_the_asked_form_makes_no_card_and_says_so(self):
        from tests.model_server import ModelServer
        for reply in ("好的，下面是我的点评：这位同学讲得不错，但是忽略了量子力学的背景。",
                      json.dumps({"comment": "讲得不错"}), "[1, 2, 3]"):
            with self.subTest(reply=reply[:16]), ModelServer([reply]) as server:
                r = self.teachback(server)
                self.assertEqual(len(server.requests), 1)
                self.assertEqual((r["created_flashcard_id"], r["flashcard_refusal"]), (None, "model_reply_not_in_form"))
                self.assertEqual((r["model_used"], r["model_error_kind"]), (False, "model_reply_not_in_form"))
                self.assertIsNone(r["mastery_score"])
                self.assertNotIn("量子力学", json.dumps(r, ensure_ascii=False))
                self.assertGreater(r["measured"]["terms_covered"], 0)  # the rules still measured the retelling
        self.assertEqual(fx.query(self.db, "SELECT count(*) FROM academic_flashcards"), [(0,)])

    def test_a_reply_in_the_asked_form_still_makes_its_card(self):
        from tests.model_server import ModelServer
        answer = json.dumps({"mastery_score": 55, "mastered_points": ["黄泛区"], "logical_leaps": ["漏了决堤的原因"],
                             "concept_drifts": [], "socratic_questions": []})
        with ModelServer([answer]) as server:
            r = self.teachback(server)
        self.assertTrue(r["created_flashcard_id"])
        self.assertIsNone(r["flashcard_refusal"])
        self.assertEqual((r["mastery_score"], r["model_used"]), (55, True))


if __name__ == "__main__":
    unittest.main()

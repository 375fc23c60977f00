"""References from the document itself: real PDFs imported as a scholar imports them give records
whose titles and years are what their title pages say, with authors as people and bodies (no
addresses, roles, defaults, mojibake, two people as one), the language of their text, and a
.bib that bibtexparser, bibtool, BibTeX and biber read without a warning. Small PDFs made here
pin each fault the rules mend."""

import json
import os
import sqlite3
import tempfile
import unittest

from core import academic_records as ar
from core import bib_names, langid, title_page
from tests import fixtures as fx
from tests import reference_corpus as rc

# The sample `make test` runs (every entry: bench/reference_records.py): one of each fault mended.
SAMPLE = ("support/makeindex/makeindex.pdf", "luatex/hyph-utf8/luatex-hyphen.pdf", "fonts/amsfonts/eufrak.pdf",
          "fonts/amsfonts/amssymb.pdf", "platex/base/pldoc.pdf", "latex/xcjk2uni/xCJK2uni.pdf",
          "latex/ctex-faq/ctex-faq.pdf", "bibtex/ieejtran/ieejtran-en.pdf", "xelatex/xecyr/howto-tex-ru-x.pdf",
          "bibtex/base/btxdoc.pdf", "latex/lshort-chinese/lshort-zh-cn.pdf", "latex/koma-script/scrguide-de.pdf",
          "latex/cjkpunct/CJKpunct.pdf", "fonts-lmodern/lm-info.pdf", "man-ls.pdf", "man-pdftotext.pdf")


@unittest.skipUnless(rc.have_tools(), "poppler-utils, bibtool, TeX Live's bibtex, biber and python3-bibtexparser")
class RealTitlePages(unittest.TestCase):
    def test_records_of_real_pdfs_say_what_their_title_pages_say_and_compile_cleanly(self):
        entries = rc.available([e for e in rc.TABLE if e["file"].split("texlive-doc/")[-1] in SAMPLE])
        self.assertEqual(len(entries), len(SAMPLE), "the sample's files are installed by TeX Live's docs")
        with tempfile.TemporaryDirectory() as tmp:
            db, vault, docs = rc.import_all(entries, tmp)
            recs = rc.records(db, vault)
            for doc_id, entry in docs.items():
                with self.subTest(file=entry["file"]):
                    self.assertEqual(rc.problems(entry, recs[doc_id]), [])
                    # A record these rules made is never taken for an old one (and made again on every call).
                    self.assertFalse(ar.outdated(recs[doc_id]))
            out = os.path.join(tmp, "bib")
            os.makedirs(out)
            path, count = rc.export_bib(db, vault, out)
            self.assertEqual(count, len(entries))
            keys = sorted(r["cite_key"] for r in recs.values())
            self.assertEqual(sorted(rc.bibtexparser_keys(path)), keys)
            self.assertEqual(sorted(rc.bibtool_keys(path)), keys)
            self.assertEqual(rc.bibtex_warnings(out), [])
            self.assertEqual(rc.biber_warnings(path), [])
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("language = {russian}", text)
            self.assertIn("author = {{American Mathematical Society}}", text)
            self.assertNotIn("pages = ", text)  # a whole manual is no span of pages of another work
            # Authors named below the title (or above it on a cover), and the key made of them.
            by_file = {entry["file"].split("/")[-1]: recs[doc_id] for doc_id, entry in docs.items()}
            self.assertEqual(by_file["btxdoc.pdf"]["cite_key"], "patashnik1988bibtexing")
            self.assertEqual(by_file["CJKpunct.pdf"]["cite_key"], "zhang2016cjkpunct")
            self.assertEqual(by_file["lm-info.pdf"]["cite_key"], "jackowski2009latin")
            self.assertEqual((by_file["man-ls.pdf"]["title"], by_file["man-ls.pdf"]["entry_type"]), ("LS(1)", "manual"))


def pdf_text(s):
    """A PDF literal string of `s` (Latin-1 bytes as octal escapes, as a producer writes them)."""
    out = []
    for b in s.encode("latin-1"):
        c = chr(b)
        out.append(f"\\{b:03o}" if b > 126 or c in "()\\" else c)
    return "(" + "".join(out) + ")"


def title_page_pdf(lines, info):
    """A one-page PDF: each line (size, text) set from the top, Helvetica; `info` its Info dict."""
    ops, y = [], 760
    for size, text in lines:
        y -= int(size * 1.6)
        ops.append(f"BT /F1 {size} Tf 60 {y} Td {pdf_text(text)} Tj ET")
    ops.append("BT /F1 10 Tf 300 40 Td (1) Tj ET")  # the printed page number
    return fx.make_pdf_pages([{"content": "\n".join(ops).encode("latin-1"), "media": (612, 792)}], info=info)


class Project:
    """A project in a real database whose documents are PDFs made here, imported by the engine."""

    def __init__(self, tmp):
        self.vault = os.path.join(tmp, "vault")
        self.db = fx.new_db(self.vault, "case_t1")
        self.tmp = tmp

    def add(self, name, data):
        src = fx.write(os.path.join(self.tmp, "in", name), data)
        run_dir = os.path.join(self.vault, "out", "vault", "runs", "case_t1", name)
        code, _, _, err = fx.run_engine("vlm", src, run_dir)
        assert code == 0, err
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                    "--source-file", src)
        assert code == 0, err
        return json.loads(out)["doc_id"]

    def cli(self, *args, stdin=None):
        code, out, err = fx.run_cli(self.db, self.vault, *args, stdin=stdin)
        assert code == 0, err
        return json.loads(out)

    def records(self):
        return {r["doc_id"]: r for r in self.cli("academic-bib-sync", "--case-id", "case_t1")["records"]}


BODY = [(10, "The survey began in 1998 and ran in every province of the country for two years."),
        (10, "In March 1998, the first interviews were held in the capital and in three of its suburbs,"),
        (10, "and the last ones in the north of the country in the spring of the year after.")]


class YearsFromTheTitlePage(unittest.TestCase):
    def test_a_year_in_running_text_is_never_the_works_year(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = Project(tmp)
            undated = p.add("survey.pdf", title_page_pdf([(24, "Rural Households in Transition"), (12, "Jane Doe")] + BODY,
                                                         "/Title (Rural Households in Transition) /Author (Jane Doe) "
                                                         "/CreationDate (D:20200315120000Z)"))
            dated = p.add("dated.pdf", title_page_pdf([(24, "Village Markets"), (12, "Jane Roe"), (12, "March 2019")] + BODY,
                                                      "/Author (Jane Roe) /CreationDate (D:20210101000000Z)"))
            recs = p.records()
            self.assertEqual((recs[undated]["title"], recs[undated]["year"]), ("Rural Households in Transition", "2020"))
            self.assertEqual((recs[dated]["title"], recs[dated]["year"]), ("Village Markets", "2019"))
            # A quote cited with the work's true year is verified on its page; cited with the year
            # of its running text, the source is not the project's.
            check = p.cli("academic-validate-citations", "--case-id", "case_t1", "--config-stdin",
                          stdin={"content_markdown": "“The survey began in 1998” (Doe, 2020, p. 1)."})
            self.assertEqual((check["passed"], check["verified_citation_count"]), (True, 1), check)
            check = p.cli("academic-validate-citations", "--case-id", "case_t1", "--config-stdin",
                          stdin={"content_markdown": "“The survey began in 1998” (Doe, 1998, p. 1)."})
            self.assertEqual((check["passed"], [i["code"] for i in check["issues"]]), (False, ["unknown_source"]))

    def test_title_page_statements(self):
        cases = [  # (lines of a title page, year)
            (["The Manual", "Version 3.00, 2009/06/22"], "2009"),
            (["MakeIndex", "Leslie Lamport", "17 February 1987", "1", "How to Use MakeIndex"], "1987"),
            (["The pLaTeX Sources", "2021-11-15 Patch level 1", "(last updated: 2022-12-05)", "Contents",
              "E 2023-06-01 以降の処理 . . . . . . . . 12"], "2022"),
            (["CJKpunct 使用说明", "张林波", "2016 年 5 月 14 日"], "2016"),
            (["Journal of Tests 12 (2023) 1-9", "A Study"], "2023"),
            (["A Paper", "© 2021 The Authors. Received 3 May 2020"], "2021"),
            (["A Paper", "Received 3 May 2020; accepted 9 June 2020"], "2020"),
            (["A Report", "The survey began in 1998 and ran for two years in every province."], ""),
            (["A Report", "In March 1998, the first interviews were held in the capital and in three of its suburbs."], ""),
            (["pdf code", "1529"], ""),
            (["A Plan", "Published in 2031"], ""),
        ]
        for lines, want in cases:
            with self.subTest(lines=lines):
                self.assertEqual(title_page.from_text("\n".join(lines)).year(), want)


    def test_an_author_line_of_the_title_page_names_the_authors_and_markup_names_nobody(self):
        cases = [
            ("A Paper\nAuthor: Jane Smith\nThe body begins here.", "Jane Smith"),
            ("司法裁判\n作者：张三、李四", "张三、李四"),
            ("A Manual\n  author = {Taro and Jiro}},\n  title = {Vancouver}", ""),
            ("A Guide\nby Tobias Oetiker\nHubert Partl, Irene Hyna and Elisabeth Schlegl", ""),
            ("A Report\nContents\nAuthor: somewhere in the body", ""),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(title_page.from_text(text).authors(), want)

    def test_lines_of_names_below_the_title_name_the_authors_and_nothing_else_does(self):
        cases = [  # (a line of a title page, the authors it names; None: no line of names)
            ("Oren Patashnik", ["Patashnik, Oren"]),
            ("by Tobias Oetiker", ["Oetiker, Tobias"]),
            ("Khaled Hosny, Élie Roux, and Manuel Pégourié-Gonnard", ["Hosny, Khaled", "Roux, Élie", "Pégourié-Gonnard, Manuel"]),
            ("英文作者： Tobias Oetiker", ["Oetiker, Tobias"]),
            ("张林波", ["张林波"]),
            ("吴凌云 (aloft@ctex.org)", ["吴凌云"]),
            ("А. Б. Шипунов", ["Шипунов, А. Б."]),
            ("Dohyun Kim <nomos at ktug org>", ["Kim, Dohyun"]),
            ("Ken Nakano & Japanese TEX Development Community", ["Nakano, Ken", "Japanese TEX Development Community"]),
            ("Reinhold Kainhofer ،Brian Amberg", ["Kainhofer, Reinhold", "Amberg, Brian"]),
            ("Karl Berry, editor", []),
            ("NOMURA Masataka 訳", []),
            ("中文翻译： CTEX 开发小组", []),
            ("Revised by David M. Jones", []),
            ("A Tool to Manipulate BibTEX Files", None),
            ("BibTool Manual", None),
            ("January 2022", None),
            ("Version 3.00, 2009/06/22", None),
            ("Maintainers of the hyph-utf8 package and collectors of patterns:", None),
            ("https://tug.org/dvips", None),
            ("Latin Modern Family of Fonts", None),
            ("TH E TE CH N ICA L DOCU ME NTATIO N", None),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                found = bib_names.name_line(line)
                self.assertEqual(None if found is None else [a["literal"] or f"{a['family']}, {a['given']}" for a in found],
                                 want)

    def test_a_key_is_made_of_the_authors_name_in_any_script(self):
        cases = [  # (authors, year, title, language, key)
            ([{"family": "张林波", "given": "", "literal": "张林波"}], "2016", "CJKpunct 使用说明", "zh", "zhang2016cjkpunct"),
            ([{"family": "欧阳修", "given": "", "literal": "欧阳修"}], "1060", "新唐书", "zh", "ouyang1060"),
            ([{"family": "曾祥东", "given": "", "literal": "曾祥东"}], "2020", "zhlipsum", "zh", "zeng2020zhlipsum"),
            ([{"family": "Шипунов", "given": "А. Б.", "literal": None}], "2019", "xecyr.sty", "ru", "shipunov2019xecyr"),
            ([{"family": "Pégourié-Gonnard", "given": "Manuel", "literal": None}], "2013", "The hyphen file", "en",
             "pegouriegonnard2013hyphen"),
            ([{"family": "中野", "given": "", "literal": "中野賢"}], "2022", "pLaTeX", "ja", "2022platex"),
            ([], "1988", "BIBTEXing", "en", "anon1988bibtexing"),
        ]
        for authors, year, title, lang, want in cases:
            with self.subTest(want=want):
                self.assertEqual(ar.cite_key_base(authors, year, title, "d1", lang), want)


class NamesFromTheMetadata(unittest.TestCase):
    def test_authors_are_people_and_bodies_never_addresses_roles_or_defaults(self):
        cases = [  # (the metadata field, the authors as the bibliography writes them)
            ("李清, <sobenlee@gmail.com>", ["{李清}"]),
            ("郑奘巍 , [5pt]zhengzangw@gmail.com", ["{郑奘巍}"]),
            ("aloft@ctex.org", []),
            ("F Charette <firmicus04@gmail.com>", ["Charette, F"]),
            ("Frank Mittelbach, Rainer Schöpf, Michael Downes, Revised by David M. Jones",
             ["Mittelbach, Frank", "Schöpf, Rainer", "Downes, Michael"]),
            ("Japanese TeX Development Community", ["{Japanese TeX Development Community}"]),
            ("Ken Nakano & Japanese TeX Development Community", ["Nakano, Ken", "{Japanese TeX Development Community}"]),
            ("American Mathematical Society", ["{American Mathematical Society}"]),
            ("The LuaTeX-ja project team", ["{The LuaTeX-ja project team}"]),
            ("奥村晴彦，日本語TeX開発コミュニティ", ["{奥村晴彦}", "{日本語TeX開発コミュニティ}"]),
            ("Manuel PÃ©gouriÃ©-Gonnard, Khaled Hosny  Elie Roux",
             ["Pégourié-Gonnard, Manuel", "Hosny, Khaled", "Roux, Elie"]),
            ("Manuel P\u00c3\u00a9gouri\u00c3X", []),  # mojibake that does not decode is refused
            ("Administrator", []),
            ("Insert Author Name Here", []),
            ("1", []),
            ("朝倉卓人 (wtsnjp)", ["{朝倉卓人}"]),
            ("Karl Berry，朝倉卓人 (wtsnjp)，ほか", ["Berry, Karl", "{朝倉卓人}"]),
            ("张林波  孙文昌", ["{张林波}", "{孙文昌}"]),
            ("Roe, K.; Poe, E. A.", ["Roe, K.", "Poe, E. A."]),
            ("Ada Lovelace, Alan Turing", ["Lovelace, Ada", "Turing, Alan"]),
            ("Ludwig van Beethoven", ["van Beethoven, Ludwig"]),
            ("John Smith (ed.)", []),
        ]
        from core import bibtex
        for field, want in cases:
            with self.subTest(field=field):
                authors = bib_names.parse_authors(field)
                got = bibtex._authors({"authors": authors})
                self.assertEqual(got, " and ".join(want))
                self.assertTrue(all(bib_names.author_ok(a) for a in authors))
        self.assertEqual(ar.cite_key_base(bib_names.parse_authors("American Mathematical Society"), "2013", "amssymb"),
                         "ams2013amssymb")
        self.assertEqual(ar.cite_key_base(bib_names.parse_authors("李清, <sobenlee@gmail.com>"), "2020", "xCJK2uni 宏包"),
                         "li2020xcjk")

    def test_titles_are_never_a_page_number_a_file_name_or_a_default(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = Project(tmp)
            made = {}
            for name, meta_title, author in (("makeindex.pdf", "makeindex.dvi", "Leslie Lamport"),
                                             ("xtu.pdf", "fm.bmp", "Administrator"),
                                             ("one.pdf", "1", ""),
                                             ("path.pdf", "C:/Users/ADMINI~1/AppData/Local/Temp/tpda34a348.eps", "")):
                made[name] = p.add(name, title_page_pdf(
                    [(24, "An Index Processor"), (12, "Leslie Lamport"), (12, "17 February 1987")] + BODY,
                    f"/Title {pdf_text(meta_title)} /Author {pdf_text(author)} /CreationDate (D:20060418000000Z)"))
            # A first page whose largest type is a section number: the file's own name stands in.
            made["sect.pdf"] = p.add("sect.pdf", title_page_pdf([(14, "1"), (14, "Introduction")] + BODY,
                                                                 "/CreationDate (D:20190101000000Z)"))
            recs = p.records()
            for name in ("makeindex.pdf", "xtu.pdf", "one.pdf", "path.pdf"):
                self.assertEqual((recs[made[name]]["title"], recs[made[name]]["year"]), ("An Index Processor", "1987"), name)
            self.assertEqual([a["family"] for a in recs[made["makeindex.pdf"]]["authors"]], ["Lamport"])
            # A producer's default is no author: the name below the title is.
            self.assertEqual([a["family"] for a in recs[made["xtu.pdf"]]["authors"]], ["Lamport"])
            self.assertEqual(recs[made["sect.pdf"]]["title"], "sect")
            self.assertEqual([d for d, r in recs.items() if ar.outdated(r)], [])
            # No in-text citation names "1" as an author: the title stands in for a missing author.
            for doc_id in made.values():
                cited = p.cli("academic-cite-page", "--doc-id", doc_id, "--page-no", "1", "--config-stdin",
                              stdin={"quote_text": "", "style": "apa7", "indirect": False})["inline_citation"]
                self.assertFalse(cited.startswith("(1,"), cited)

    def test_records_made_by_older_rules_are_made_again(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = Project(tmp)
            doc = p.add("pkg.pdf", title_page_pdf([(24, "The Package Manual"), (12, "Ada Lovelace")] + BODY,
                                                  "/Author (Ada Lovelace) /CreationDate (D:20200101000000Z)"))
            p.records()
            conn = sqlite3.connect(p.db)
            conn.execute("UPDATE academic_citations SET cite_key = 'sobenleegmailcom2020xcjk', title = 'pkg.dvi', "
                         "authors_json = ? WHERE doc_id = ?",
                         (json.dumps([{"family": "<sobenlee@gmail.com>", "given": "李清", "literal": None}]), doc))
            conn.commit()
            conn.close()
            out = os.path.join(tmp, "refs.bib")
            p.cli("academic-export-bibtex", "--case-id", "case_t1", "--output", out)
            [(key, title, authors)] = fx.query(p.db, "SELECT cite_key, title, authors_json FROM academic_citations")
            self.assertEqual((key, title), ("lovelace2020package", "The Package Manual"))
            self.assertEqual(json.loads(authors), [{"family": "Lovelace", "given": "Ada", "literal": None}])


class LanguageOfTheText(unittest.TestCase):
    def test_language_comes_from_the_text_not_its_code_or_names(self):
        cases = [
            ("С TeXом нельзя работать интерактивно, как, скажем с Word’ом, поэтому запуск не приведет ни к чему.", "ru"),
            ("CJKpunct 是一个 LaTeX 宏包，用于排版中文标点。\\usepackage{CJKpunct} \\punctstyle{quanjiao} "
             "\\begin{document} \\setlength{\\parindent}{2em} \\end{document}", "zh"),
            ("Die Katze ist nicht auf dem Tisch, und der Hund liegt auch nicht bei der Tür.", "de"),
            ("This paper studies 法律 in depth and at length, with the cases that follow.", "en"),
            ("これは日本語の文章です。漢字とかなで書かれています。", "ja"),
            ("طراحی پوستری زیبا و در خور با کمک کلاس xebaposter", "fa"),
            ("XeTeX-ko 간단 매뉴얼 입력은 원칙적으로 UTF-8으로 한다", "ko"),
            ("x = 1", ""),
        ]
        for text, want in cases:
            with self.subTest(text=text[:20]):
                self.assertEqual(langid.language(text), want)

    def test_every_occurrence_of_a_little_word_or_an_own_letter_counts(self):
        cases = [
            # (text, {language: hits} expected among the counts)
            ("the the the and of", {"en": 5}),
            ("Über über ÜBER straße", {"de": 4}),
            ("und und Straße Straße", {"de": 4}),
            ("ça ça et très", {"fr": 4}),
            ("plain words only", {"de": 0, "fr": 0, "es": 0}),
            ("", {"en": 0, "de": 0}),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                hits = langid._stop_hits(text)
                self.assertEqual({lang: hits[lang] for lang in want}, want)


if __name__ == "__main__":
    unittest.main()


class RememberedOutdatedCheck(unittest.TestCase):
    def test_the_remembered_answer_follows_every_field_it_reads(self):
        good = {"entry_type": "book", "container_title": "", "title": "The Art of Indexing",
                "cite_key": "knuth1984art", "authors": [{"family": "Knuth", "given": "Donald"}]}
        cases = [
            ("a record these rules make", {}, False),
            ("an article without its journal", {"entry_type": "article"}, True),
            ("an article with its journal", {"entry_type": "article", "container_title": "TUGboat"}, False),
            ("a page number for a title", {"title": "12"}, True),
            ("a key of no known part", {"cite_key": "refnd"}, True),
            ("an author that is an address", {"authors": [{"literal": "user@example.org"}]}, True),
        ]
        for _round in range(2):  # the second round is answered from what the first remembered
            for name, change, want in cases:
                with self.subTest(name, round=_round):
                    rec = dict(good, **change)
                    self.assertEqual(ar.outdated(rec), want)
                    self.assertEqual(ar.outdated(rec), ar._outdated(rec))

"""Plain text read in paragraphs as a PDF page is: a blank line ends one, a line the writer's
editor or formatter wrapped joins the next (CJK without a space, Latin with one), indentation is
kept only where the lines are kept: verse and code."""

import os
import re
import shutil
import tempfile
import textwrap
import unittest

from core import parsers
from tests import fixtures as fx
from tests import office_corpus

WRAPPED_EN = (
    "The xz program compresses or decompresses each file according to the\n"
    "selected operation mode. If no files are given or file is -, xz reads\n"
    "from standard input and writes the processed data to standard output.\n"
)


def texts(text, ext="txt"):
    return [b["content_text"] for b in parsers.text_blocks(text, ext)]


class PlainTextParagraphsTest(unittest.TestCase):
    def test_wrapped_lines_join_and_blank_lines_end_paragraphs(self):
        cases = [
            ("Latin lines join with a space", WRAPPED_EN + "\nA second paragraph.\n",
             ["The xz program compresses or decompresses each file according to the selected operation mode. "
              "If no files are given or file is -, xz reads from standard input and writes the processed data "
              "to standard output.", "A second paragraph."]),
            # A manual page as man prints it: indented, justified, wrapped in the middle of a phrase.
            ("CJK lines join without a space, indentation and stretched spaces go",
             "       man 是系统的手册分页程序。指定给 man  的 页 选项通常是程序、工具或函数名。程序将显示每\n"
             "       一个找到的相关 手册页。如果指定了 章节，man  将只在手册的指定 章节 搜索。默认将按预定\n"
             "       的顺序查找所有可用的章节，并只显示找到的第一个页，即使多个章节中都有这个页面。\n",
             ["man 是系统的手册分页程序。指定给 man 的 页 选项通常是程序、工具或函数名。程序将显示每一个找到的相关 手册页。"
              "如果指定了 章节，man 将只在手册的指定 章节 搜索。默认将按预定的顺序查找所有可用的章节，并只显示找到的第一个页，"
              "即使多个章节中都有这个页面。"]),
            ("a word hyphenated at a line end is put back together",
             "Compression presets are combinations of settings that have been chosen to give good docu-\n"
             "mentation of how the filters work; see the section about custom filter chains below here.\n",
             ["Compression presets are combinations of settings that have been chosen to give good "
              "documentation of how the filters work; see the section about custom filter chains below here."]),
            ("a short line ends a paragraph, a list item starts one",
             "Before writing to standard output, xz will display a warning and skip\n"
             "the file if any of the following applies:\n"
             "  •  File is not a regular file. Symbolic links are not followed, and\n"
             "     thus they are not considered to be regular files.\n"
             "  •  File has more than one hard link.\n",
             ["Before writing to standard output, xz will display a warning and skip the file if any of the following applies:",
              "• File is not a regular file. Symbolic links are not followed, and thus they are not considered to be regular files.",
              "• File has more than one hard link."]),
            ("a heading or a term above its indented text is a paragraph of its own",
             "DESCRIPTION\n"
             "       xz is a general-purpose data compression tool with command line syntax\n"
             "       similar to gzip(1) and bzip2(1).\n\n"
             "       -z, --compress\n"
             "              Compress. This is the default operation mode when no operation\n"
             "              mode option is specified.\n",
             ["DESCRIPTION",
              "xz is a general-purpose data compression tool with command line syntax similar to gzip(1) and bzip2(1).",
              "-z, --compress",
              "Compress. This is the default operation mode when no operation mode option is specified."]),
            # The traditional Chinese manual pages Debian installs space out every character.
            ("letter-spaced CJK lines join as the lines space their characters",
             "       useradd 可 使 用 的 選 項 為 以 下 所 列 ， 當 不 使 用 -D 選 項 時 ， useradd 指 令 會 以 命\n"
             "       令 列 選 項 指 定 的 數 值 以 及 系 統 預 設 值 來 建 立 新 帳 號 。\n",
             ["useradd 可 使 用 的 選 項 為 以 下 所 列 ， 當 不 使 用 -D 選 項 時 ， useradd 指 令 會 以 命 令 列 "
              "選 項 指 定 的 數 值 以 及 系 統 預 設 值 來 建 立 新 帳 號 。"]),
            ("Hangul lines join with a space, as Korean is written",
             "       xz는 gzip(1)  과 bzip2(1)  과 비슷한 명령행 문법을 지닌 범용 데이터 압축\n"
             "       도구입니다. 자체 파일 형식은 .xz 형식이나, LZMA 유틸리티에서 사용하는 예전\n"
             "       .lzma 형식도 지원합니다.\n",
             ["xz는 gzip(1) 과 bzip2(1) 과 비슷한 명령행 문법을 지닌 범용 데이터 압축 도구입니다. 자체 파일 형식은 "
              ".xz 형식이나, LZMA 유틸리티에서 사용하는 예전 .lzma 형식도 지원합니다."]),
        ]
        width_pad = "x" * 72 + "\n\n"  # the file's wrap width comes from its longest lines
        for what, text, want in cases:
            with self.subTest(what):
                self.assertEqual(texts(text + "\n" + width_pad)[:-1], want)

    def test_verse_and_code_keep_their_lines_and_indentation(self):
        verse = ("The woods are lovely, dark and deep,\n"
                 "   But I have promises to keep,\n"
                 "And miles to go before I sleep.\n")
        code = ("int main(void) {\n"
                "    if (argc > 1) {\n"
                "        return run(argv[1]);\n"
                "    }\n"
                "    return 0;\n"
                "}\n")
        blocks = parsers.text_blocks(WRAPPED_EN + "\n" + verse + "\n" + code, "txt")
        self.assertEqual([b["content_text"] for b in blocks[1:]], [verse.rstrip("\n"), code.rstrip("\n")])
        self.assertEqual(blocks[1]["content_markdown"],
                         "The woods are lovely, dark and deep,  \n\u00a0\u00a0\u00a0But I have promises to keep,  \n"
                         "And miles to go before I sleep.")
        self.assertTrue(blocks[2]["content_markdown"].startswith("```\nint main(void) {\n    if"))

    def test_a_file_that_is_not_wrapped_keeps_each_line(self):
        # Short lines only: nothing was wrapped, so nothing is joined.
        self.assertEqual(texts("姓名：张伟\n单位：社会学系\n邮箱：zw@example.edu\n"),
                         ["姓名：张伟\n单位：社会学系\n邮箱：zw@example.edu"])

    def test_markdown_is_read_as_markdown(self):
        md = ("# 研究笔记\n\n"
              "第一段的文字在编辑器里\n换了行，仍是一段。\n"
              "English lines of one\nparagraph join.  \nA hard break stays.\n\n"
              "- 列表一\n- 列表二\n\n"
              "```python\nx = 1\n\ny = 2\n```\n\n"
              "    indented code\n")
        blocks = parsers.text_blocks(md, "md")
        self.assertEqual([(b["block_type"], b["content_text"]) for b in blocks], [
            ("heading", "研究笔记"),
            ("paragraph", "第一段的文字在编辑器里换了行，仍是一段。English lines of one paragraph join.\nA hard break stays."),
            ("paragraph", "- 列表一\n- 列表二"),
            ("paragraph", "x = 1\n\ny = 2"),
            ("paragraph", "indented code"),
        ])
        self.assertEqual(blocks[0]["content_markdown"], "# 研究笔记")
        self.assertEqual(blocks[3]["content_markdown"], "```python\nx = 1\n\ny = 2\n```")
        self.assertEqual(blocks[4]["content_markdown"], "```\nindented code\n```")

    def test_a_staircase_of_ever_deeper_lines_is_read_without_running_out_of_stack(self):
        stairs = "\n".join(" " * i + "step" for i in range(5000))
        self.assertEqual(" ".join(texts(stairs)).split(), ["step"] * 5000)

    def test_a_log_keeps_every_line(self):
        log = ("2024-01-05 10:00:01 INFO starting the import of a long list of files from the folder\n"
               "2024-01-05 10:00:02 WARN skipped\n")
        self.assertEqual(texts(log, "log"), [log.rstrip("\n")])


    def test_a_hyphen_at_a_line_end_is_read_by_what_the_file_shows(self):
        # Formatters that never hyphenate (man, fmt, an editor's fill) break lines only at the
        # hyphen of a compound; typeset text cut into lines hyphenates words.
        compounds = (
            "The multi-threaded mode and the single-threaded mode give the same\n"
            "output, and a tab-separated list is printed in lower-case letters in\n"
            "both of them; nothing system-specific is shown in it, and every build-\n"
            "time option is listed with the names of the fields of the form it has\n"
            "been given in, and the www-form fields of each of the requests that\n"
            "were sent, one after another, in the order the command line names them\n"
            "in, by the one process of the single- or of the multi-threaded mode, or\n"
            "the other one of the two, with the names of the options of the multi-\n"
            "threaded mode, which are given one after another in the order of the\n"
            "list of the options that the command line names in the same way here.\n")
        hyphenated = (
            "The treatment of documentation depends on the configuration that is\n"
            "given to the program by its user, and the documentation of each docu-\n"
            "ment explains how the configuration is read, and why the treatment of\n"
            "each file depends on the order in which the processing of all of the\n"
            "files is done, and which processing step is taken in what order for\n"
            "every one of the files given to it by the user on the command line, or\n"
            "by the files it reads, in the order in which they are named in the con-\n"
            "figuration and in the order of the files that the user gives it here.\n")
        cases = [
            ("a file that breaks only compounds keeps an unknown compound whole", compounds,
             ["every build-time option", "the www-form fields"], ["buildtime", "wwwform"]),
            ("a file that hyphenates words puts an unknown word back together", hyphenated,
             ["each document explains", "in the configuration and"], ["docu-ment", "con-figuration"]),
        ]
        for what, text, kept, lost in cases:
            with self.subTest(what):
                joined = " ".join(texts(text + "\n" + "x" * 72 + "\n"))
                for phrase in kept:
                    self.assertIn(phrase, joined)
                for phrase in lost:
                    self.assertNotIn(phrase, joined)


def _installed_page(lang_page):
    path = os.path.join("/usr/share/man", lang_page)
    return path if os.path.isfile(path) and shutil.which("man") and shutil.which("col") else None


class DebianTextWrapsTest(unittest.TestCase):
    """Text Debian installs (its manual pages as man prints them unwrapped), filled or indented
    as users' files are, and the phrases that cross its wrapped lines."""

    def crossing(self, lines, truth):
        joined = "\n".join(office_corpus.squeeze(t) for t in truth)
        out = []
        for a, b in zip(lines, lines[1:]):
            a, b = a.rstrip(), b.strip()
            if not a.strip() or not b:
                continue
            tail, head = office_corpus.squeeze(a)[-6:].lstrip(), office_corpus.squeeze(b)[:6].rstrip()
            glue = office_corpus._glue(tail, head)
            if tail + glue + head in joined:
                out.append(tail + glue + head)
        return out

    def test_cjk_filled_to_a_number_of_characters_joins_where_lines_with_latin_words_are_narrower(self):
        # An editor that fills Japanese or Chinese to so many characters makes a line with Latin
        # words narrower in columns than a line of ideographs: it was taken for a paragraph's end
        # (Debian's Japanese xxd page filled to 20 characters: 102 of 120 phrases found).
        for page, least in (("ja/man1/xxd.1.gz", 0.98), ("zh_CN/man1/man.1.gz", 0.96)):
            with self.subTest(page):
                path = _installed_page(page)
                if path is None:
                    self.skipTest("man, col or the manual page missing (scripts/apt-packages.txt)")
                unwrapped = office_corpus.render_man(path, 10000)
                truth = [t for _, t in office_corpus.paragraphs(unwrapped)]
                lines = []
                for para in (office_corpus.squeeze(l) for l in unwrapped.split("\n") if l.strip()):
                    lines += textwrap.wrap(para, width=20) + [""]
                phrases = self.crossing(lines, truth)
                self.assertGreater(len(phrases), 50)
                flat = office_corpus.squeeze("\n".join(texts("\n".join(lines))))
                found = [p for p in phrases if p in flat]
                self.assertGreaterEqual(len(found) / len(phrases), least, [p for p in phrases if p not in flat][:10])

    def test_lines_indented_with_no_break_spaces_read_as_lines_indented_with_spaces(self):
        # An indent of no-break spaces (copied from a web page or a word processor) was no indent:
        # option names ran into their descriptions and paragraphs into one another.
        path = _installed_page("zh_CN/man1/man.1.gz")
        if path is None:
            self.skipTest("man, col or the manual page missing (scripts/apt-packages.txt)")
        wrapped = office_corpus.render_man(path, 72)
        for space in ("\u00a0", "\u202f"):
            with self.subTest(hex(ord(space))):
                nbsp = "\n".join(re.sub(r"^( +)", lambda m: space * len(m.group(1)), l) for l in wrapped.split("\n"))
                self.assertNotEqual(nbsp, wrapped)
                self.assertEqual(texts(nbsp), texts(wrapped))
        # Two ideographic spaces indent as four columns.
        self.assertEqual(texts("\u3000\u3000第一段，\n接下来的内容。"), texts("    第一段，\n接下来的内容。"))


class WrappedTextImportTest(unittest.TestCase):
    def test_the_engine_stores_a_wrapped_page_so_that_a_phrase_across_its_lines_is_found(self):
        # A Chinese manual page as man wraps it at 72 columns, indented by seven spaces.
        page = ("命令\n"
                "       每个手册页都有一个简短的说明。apropos 会在这些简短说明中搜索关键词，并显示所有匹配的结果和每个\n"
                "       命令的名称。这些简短说明由 mandb 程序维护，并在需要时更新，以便能够快速查找相关的手册页。\n"
                "       " + "x" * 64 + "\n")
        with tempfile.TemporaryDirectory() as d:
            src = fx.write(os.path.join(d, "apropos.txt"), page.encode("utf-8"))
            run_dir = os.path.join(d, "run")
            code, _, _, err = fx.run_engine("office", src, run_dir)
            self.assertEqual(code, 0, err)
            texts = [b["content_text"] for p in fx.read_blocks(run_dir) for b in p["blocks"]]
        self.assertIn("显示所有匹配的结果和每个命令的名称。", texts[1])
        self.assertEqual(texts[0], "命令")


if __name__ == "__main__":
    unittest.main()

"""Word documents read as Word lays them out in words: footnotes and endnotes kept as notes of
their page or of the document's end, list markers as Word numbers them, headings with their
levels. Each fixture is the least WordprocessingML that shows the case."""

import os
import tempfile
import unittest

from core import parsers, wordml
from tests import fixtures as fx


def run(text, extra=""):
    return f'<w:r>{extra}<w:t xml:space="preserve">{text}</w:t></w:r>'


def p(*runs, style=None, num=None, outline=None, page_break=False, sect=None):
    ppr = ""
    if style:
        ppr += f'<w:pStyle w:val="{style}"/>'
    if num:
        num_id, ilvl = num
        ppr += f'<w:numPr><w:ilvl w:val="{ilvl}"/><w:numId w:val="{num_id}"/></w:numPr>'
    if outline is not None:
        ppr += f'<w:outlineLvl w:val="{outline}"/>'
    if sect:
        ppr += f"<w:sectPr>{sect}</w:sectPr>"
    br = '<w:r><w:br w:type="page"/></w:r>' if page_break else ""
    return f"<w:p><w:pPr>{ppr}</w:pPr>{br}{''.join(runs)}</w:p>"


def foot_ref(i):
    return f'<w:r><w:footnoteReference w:id="{i}"/></w:r>'


def end_ref(i):
    return f'<w:r><w:endnoteReference w:id="{i}"/></w:r>'


def notes(kind, texts):
    """Separator notes (which are no notes) and one note per text, ids from 2."""
    out = (f'<w:{kind} w:type="separator" w:id="0"><w:p><w:r><w:separator/></w:r></w:p></w:{kind}>'
           f'<w:{kind} w:type="continuationSeparator" w:id="1"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:{kind}>')
    for i, t in enumerate(texts, 2):
        ref = "footnoteRef" if kind == "footnote" else "endnoteRef"
        out += f'<w:{kind} w:id="{i}"><w:p><w:r><w:{ref}/></w:r><w:r><w:t xml:space="preserve"> {t}</w:t></w:r></w:p></w:{kind}>'
    return out


def level(ilvl, fmt, text, start=1, extra=""):
    return (f'<w:lvl w:ilvl="{ilvl}"><w:start w:val="{start}"/><w:numFmt w:val="{fmt}"/>'
            f'<w:lvlText w:val="{text}"/>{extra}</w:lvl>')


def abstract(aid, *levels):
    return f'<w:abstractNum w:abstractNumId="{aid}">{"".join(levels)}</w:abstractNum>'


def num(nid, aid, overrides=""):
    return f'<w:num w:numId="{nid}"><w:abstractNumId w:val="{aid}"/>{overrides}</w:num>'


class WordDocumentTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def read(self, body, **parts):
        path = os.path.join(self.tmp.name, "doc.docx")
        fx.make_docx(path, body, parts=parts)

        class Ctx:
            input = path
        return parsers.read_docx(Ctx())

    def texts(self, body, **parts):
        return [(b["block_type"], b["content_text"]) for pg in self.read(body, **parts) for b in pg["blocks"]]

    def test_footnotes_follow_their_page_and_endnotes_the_end_of_the_document(self):
        body = (p(run("第一页引用"), foot_ref(2), run("，还有尾注"), end_ref(2), run("。"))
                + p(run("第一页的第二段"))
                + p(run("第二页引用"), foot_ref(3), run("。"), page_break=True)
                + p(run("末段")))
        got = self.read(body, footnotes=notes("footnote", ["脚注甲。", "脚注乙。"]),
                        endnotes=notes("endnote", ["尾注一。"]))
        pages = [[(b["block_type"], b["content_text"]) for b in pg["blocks"]] for pg in got]
        self.assertEqual(pages, [
            [("paragraph", "第一页引用¹，还有尾注ⁱ。"), ("paragraph", "第一页的第二段"), ("footnote", "¹ 脚注甲。")],
            [("paragraph", "第二页引用²。"), ("paragraph", "末段"), ("footnote", "² 脚注乙。"), ("endnote", "ⁱ 尾注一。")],
        ])

    def test_note_marks_follow_the_sections_format_restart_and_custom_marks(self):
        sect = ('<w:footnotePr><w:numFmt w:val="lowerLetter"/><w:numRestart w:val="eachSect"/></w:footnotePr>'
                '<w:endnotePr><w:numFmt w:val="decimal"/><w:pos w:val="sectEnd"/></w:endnotePr>')
        body = (p(run("一"), foot_ref(2), run("二"), foot_ref(3), run("三"), end_ref(2), sect="<w:type/>")
                + p(run("四"), foot_ref(4), run("五"),
                    '<w:r><w:footnoteReference w:customMarkFollows="1" w:id="5"/><w:t>*</w:t></w:r>')
                + f"<w:sectPr>{sect}</w:sectPr>")
        got = self.texts(body, footnotes=notes("footnote", ["甲", "乙", "丙", "丁"]), endnotes=notes("endnote", ["终"]))
        self.assertEqual(got, [
            ("paragraph", "一ᵃ二ᵇ三¹"), ("footnote", "ᵃ 甲"), ("footnote", "ᵇ 乙"), ("endnote", "¹ 终"),
            ("paragraph", "四ᵃ五*"), ("footnote", "ᵃ 丙"), ("footnote", "* 丁")])

    def test_list_markers_are_numbered_as_word_numbers_them(self):
        numbering = (
            abstract(1, level(0, "decimal", "%1."), level(1, "lowerLetter", "%2)"),
                     level(2, "upperRoman", "%1.%2.%3", extra='<w:isLgl/>'))
            + abstract(2, level(0, "bullet", "\uf0b7"), level(1, "bullet", "o"))
            + abstract(3, level(0, "chineseCountingThousand", "%1、", extra='<w:suff w:val="nothing"/>'))
            + abstract(4, level(0, "decimal", "(%1)", start=5))
            + num(1, 1) + num(2, 2) + num(3, 3) + num(4, 4) + num(5, 1)
            + num(6, 4, '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride>'))
        body = (p(run("甲"), num=(1, 0)) + p(run("乙"), num=(1, 1)) + p(run("丙"), num=(1, 1))
                + p(run("丁"), num=(1, 2)) + p(run("戊"), num=(1, 0)) + p(run("己"), num=(1, 1))
                # Another instance of the same list goes on counting.
                + p(run("庚"), num=(5, 0))
                + p(run("要点"), num=(2, 0)) + p(run("细节"), num=(2, 1))
                + "".join(p(run(f"第{i}条"), num=(3, 0)) for i in range(1, 12))
                + p(run("五起"), num=(4, 0)) + p(run("重新"), num=(6, 0))
                + p(run("不编号"), num=(0, 0)))
        got = [t for _, t in self.texts(body, numbering=numbering)]
        self.assertEqual(got[:9], ["1. 甲", "a) 乙", "b) 丙", "1.2.1 丁", "2. 戊", "a) 己", "3. 庚", "• 要点", "o 细节"])
        self.assertEqual(got[9:20], ["一、第1条", "二、第2条", "三、第3条", "四、第4条", "五、第5条", "六、第6条",
                                     "七、第7条", "八、第8条", "九、第9条", "十、第10条", "十一、第11条"])
        self.assertEqual(got[20:], ["(5) 五起", "(1) 重新", "不编号"])

    def test_headings_carry_their_level_from_the_paragraph_or_its_style(self):
        styles = ('<w:style w:type="paragraph" w:styleId="a1"><w:name w:val="heading 1"/></w:style>'
                  '<w:style w:type="paragraph" w:styleId="Chapter"><w:name w:val="Chapter"/>'
                  '<w:pPr><w:outlineLvl w:val="1"/><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>'
                  '<w:style w:type="paragraph" w:styleId="SubChapter"><w:name w:val="Sub"/>'
                  '<w:basedOn w:val="Chapter"/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>'
                  '<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/></w:style>'
                  '<w:style w:type="paragraph" w:styleId="Loop"><w:basedOn w:val="Loop"/></w:style>')
        numbering = (abstract(1, level(0, "decimal", "%1"), level(1, "decimal", "%1.%2", extra='<w:pStyle w:val="Chapter"/>'),
                              level(2, "decimal", "%1.%2.%3", extra='<w:pStyle w:val="SubChapter"/>'))
                     + num(1, 1))
        body = (p(run("题目"), style="Title") + p(run("绪论"), style="a1") + p(run("方法"), style="Chapter")
                + p(run("样本"), style="SubChapter") + p(run("数据"), style="Chapter") + p(run("正文"), style="Loop")
                + p(run("手设大纲"), outline=3))
        got = [(b["block_type"], b["content_text"], b["content_markdown"])
               for pg in self.read(body, styles=styles, numbering=numbering) for b in pg["blocks"]]
        self.assertEqual(got, [
            ("heading", "题目", "# 题目"), ("heading", "绪论", "# 绪论"), ("heading", "1.1 方法", "## 1.1 方法"),
            ("heading", "1.1.1 样本", "### 1.1.1 样本"), ("heading", "1.2 数据", "## 1.2 数据"),
            ("paragraph", "正文", None), ("heading", "手设大纲", "#### 手设大纲")])

    def test_content_controls_are_read_and_fallback_copies_are_not(self):
        box = ('<w:r><mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
               '<mc:Choice Requires="wps"><w:drawing><w:txbxContent><w:p><w:r><w:t>框内文字</w:t></w:r></w:p>'
               '</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r>'
               '<w:t>框内文字</w:t></w:r></w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>')
        body = (f'<w:sdt><w:sdtContent>{p(run("目录项"))}</w:sdtContent></w:sdt>'
                + p(run("图："), box)
                + p(run("a"), '<w:r><w:tab/><w:t>b</w:t><w:noBreakHyphen/><w:t>c</w:t></w:r>'))
        # The text box is a block of its own after its paragraph, read once.
        self.assertEqual(self.texts(body), [("paragraph", "目录项"), ("paragraph", "图："),
                                            ("text_box", "框内文字"), ("paragraph", "a\tb-c")])

    def test_comments_headers_footers_and_text_boxes_are_blocks_of_their_own(self):
        # They were dropped without a word (comments, headers, footers) or read into the
        # paragraph's text (text boxes).
        comment_ref = '<w:r><w:commentReference w:id="7"/></w:r>'
        box = ('<w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>边栏：抄写者</w:t></w:r></w:p>'
               '</w:txbxContent></w:drawing></w:r>')
        body = (p(run("正文第一段。"), '<w:commentRangeStart w:id="7"/>', run("对勘"), '<w:commentRangeEnd w:id="7"/>',
                  comment_ref)
                + p(run("正文第二段。"), box) + p(run("末段。")))
        comments = ('<w:comment w:id="7" w:author="审稿人"><w:p><w:r><w:annotationRef/></w:r>'
                    '<w:r><w:t>check folio nine against the Utrecht copy</w:t></w:r></w:p></w:comment>'
                    '<w:comment w:id="8" w:author="审稿人"><w:p><w:r><w:t>未被引用的批注</w:t></w:r></w:p></w:comment>')
        got = self.read(body, comments=comments, header1=p(run("页眉：乌得勒支抄本")),
                        header2=p(run("页眉：乌得勒支抄本")), footer1=p(run("第 1 页")))
        blocks = [(b["block_type"], b["content_text"]) for pg in got for b in pg["blocks"]]
        self.assertEqual(blocks, [("header", "页眉：乌得勒支抄本"), ("paragraph", "正文第一段。对勘"),
                                  ("comment", "check folio nine against the Utrecht copy"),
                                  ("paragraph", "正文第二段。"), ("text_box", "边栏：抄写者"), ("paragraph", "末段。"),
                                  ("comment", "未被引用的批注"), ("footer", "第 1 页")])
        markdown = [b["content_markdown"] for pg in got for b in pg["blocks"] if b["block_type"] == "comment"]
        self.assertEqual(markdown[0], "> **批注**（审稿人）：check folio nine against the Utrecht copy")
        # Everything the file holds was stored: nothing is named as left out.
        self.assertNotIn("omitted", got[0])

    def test_parts_the_reader_does_not_store_are_named(self):
        from core import office_inventory
        path = os.path.join(self.tmp.name, "doc.docx")
        fx.make_docx(path, p(run("正文。"), '<w:r><w:commentReference w:id="1"/></w:r>'),
                     parts={"comments": '<w:comment w:id="1" w:author="A"><w:p><w:r><w:t>批注文字</w:t></w:r></w:p></w:comment>',
                            "header1": p(run("页眉文字"))})
        stored = [{"blocks": [{"content_text": "正文。"}]}]
        missing = {m["part"]: m for m in office_inventory.word_left_out(path, stored)}
        self.assertEqual(set(missing), {"comments", "headers"})
        self.assertEqual(missing["comments"]["count"], 1)
        self.assertEqual(missing["comments"]["detail"], "批注文字")

    def test_elements_nested_deeper_than_python_recurses_are_read(self):
        deep = ("<w:p>" + "<w:hyperlink>" * 20000 + run("深处") + "</w:hyperlink>" * 20000 + "</w:p>"
                + "<w:sdt><w:sdtContent>" * 5000 + p(run("控件内")) + "</w:sdtContent></w:sdt>" * 5000)
        self.assertEqual([t for _, t in self.texts(deep)], ["深处", "控件内"])

    def test_numbers_in_their_formats(self):
        cases = [(4, "upperRoman", "IV"), (1999, "lowerRoman", "mcmxcix"), (27, "upperLetter", "AA"),
                 (3, "decimalZero", "03"), (12, "decimalFullWidth", "１２"), (3, "decimalEnclosedCircle", "③"),
                 (21, "decimalEnclosedCircle", "21"), (2, "ideographTraditional", "乙"), (110, "chineseCountingThousand", "一百一十"),
                 (101, "japaneseCounting", "一百零一"), (20, "taiwaneseCounting", "二十"), (10, "chineseCounting", "一〇"),
                 (22, "ordinal", "22nd"), (13, "ordinal", "13th"), (7, "somethingNew", "7"),
                 (10 ** 9, "upperLetter", "1000000000")]
        for n, fmt, want in cases:
            self.assertEqual(wordml.format_number(n, fmt), want, (n, fmt))


if __name__ == "__main__":
    unittest.main()

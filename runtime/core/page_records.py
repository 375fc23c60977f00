"""The records every reader of a source file makes, and the failures they raise.

Every reader answers page records:
  {"page": 1, "printed_page_label": "1", "image": "_pages/page-0001.png" or None,
   "width": 0, "height": 0, "orientation": 0, "reading_direction": "ltr",
   "layout_overview": text or None, "ocr": bool, "blocks": [block, ...]}
and a block is
  {"block_index": 1, "section_key": "verbatim_text", "block_type": "paragraph",
   "content_text": ..., "content_markdown": ... or None, "bbox": None,
   "timestamp_start_ms": None, "timestamp_end_ms": None}
Here: the error of a whole run (EngineError) and of a source that cannot be read, the block and
page records, the stand-in block of content not had (placeholder), the note of a page stored
without its content (unextracted, too_large_page) and the pager that cuts blocks into pages.
"""

import shutil

PAGE_CHARS = 4000
TABLE_ROWS_PER_BLOCK = 200
MAX_XML_BYTES = 64 * 1024 * 1024


class EngineError(Exception):
    """A failure of the whole run: code for the error event, message for the user."""

    def __init__(self, code, message, exit_code=2, category=None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.exit_code = exit_code
        self.category = category


# The category of a source that is damaged or cannot be read (a broken PDF, a bad archive, an
# image no decoder accepts). The interface words it in its own language; the message of such an
# error is only the reading tool's own line, shown after those words as detail.
FILE_UNREADABLE = "FILE_UNREADABLE"


def tool_line(tool, err, code=None):
    """The first meaningful line a tool wrote to standard error, named after the tool."""
    for line in (err or "").splitlines():
        line = " ".join(line.split())
        if line:
            return f"{tool}: {line}"[:300]
    return f"{tool}: exit status {code}" if code is not None else f"{tool}: failed"


# A PDF that opens only with a password: code and category, with the reading tool's line as the
# message, which the interface shows as detail after its own words.
PDF_ENCRYPTED = "PDF_ENCRYPTED"


def unreadable(code, line):
    return EngineError(code, line, category=FILE_UNREADABLE)


def block(index, text, markdown=None, section="verbatim_text", btype="paragraph", start=None, end=None):
    return {"block_index": index, "section_key": section, "block_type": btype,
            "content_text": text, "content_markdown": markdown, "bbox": None,
            "timestamp_start_ms": start, "timestamp_end_ms": end}


# The block type of a page's stand-in text where its content could not be had (a recording not
# transcribed, an image not read): its markdown is the engine's Chinese note, its `note` the
# cause by a stable name (and the kind of source), which the interface words itself.
PLACEHOLDER = "placeholder"


def placeholder(note_text, cause, source=None):
    b = block(1, "", note_text, btype=PLACEHOLDER)
    b["note"] = {"kind": "untranscribed", "cause": cause, **({"source": source} if source else {})}
    return b


def page(num, blocks, image=None, size=(0, 0), overview=None, ocr=False):
    return {"page": num, "printed_page_label": str(num), "image": image,
            "width": size[0], "height": size[1], "orientation": 0, "reading_direction": "ltr",
            "layout_overview": overview, "ocr": ocr, "blocks": blocks}


def have(tool):
    return shutil.which(tool) is not None


def numbered(blocks):
    """Text blocks of core.textlayout as the page's block records, numbered from 1."""
    out = []
    for b in blocks:
        rec = block(len(out) + 1, b["content_text"], b["content_markdown"], b["section_key"], b["block_type"])
        rec["bbox"] = b["bbox"]
        if "layout_hint" in b:  # for the reading of the whole document (core.page_body)
            rec["layout_hint"] = b["layout_hint"]
        out.append(rec)
    return out


# What a page without extracted text tells the user, and what to set up for it (the import
# reports such a page as needing attention, Chinese like the core's own messages).
OCR_SETUP = "请安装本机离线 OCR（tesseract 及其 chi_sim 中文语言包）后重新导入此文件。"


# The stable names of why a page's content could not be extracted; the interface words each one
# (tests/data/import_log_lines.json lists them for both sides' tests).
UNREAD_CAUSES = ("speech_service_missing", "speech_service_refused", "speech_service_not_local",
                 "image_without_ocr",
                 "page_without_ocr", "page_too_large", "page_without_text_or_image")


def unextracted(reason, setup, cause):
    """A page stored without its content: the reason and what to set up, in the core's words, and
    the cause as a stable name the interface words in its own language."""
    return {"reason": reason, "setup": setup, "cause": cause}


# A page beyond the memory or time bound of its tools: stored with this note, as needing
# attention, and the import goes on with the next page.
TOO_LARGE_REASON = "此页内容过大，未能在限定的内存与时间内渲染或读取"
TOO_LARGE_SETUP = "请在原文件中查看此页；如需检索其内容，可将此页另存为图片后单独导入。"
TOO_LARGE_NOTE = "> 未转录：此页内容过大，未能渲染。"


def too_large_page(num):
    rec = page(num, [placeholder(TOO_LARGE_NOTE, "page_too_large")], overview="未渲染：页面内容过大")
    rec["unextracted"] = unextracted(TOO_LARGE_REASON, TOO_LARGE_SETUP, "page_too_large")
    return rec


NO_TEXT_NO_IMAGE = "此页没有文字层，页面图像也未能渲染，内容未能提取"


class Pager:
    """Collects blocks into pages of about PAGE_CHARS characters."""

    def __init__(self):
        self.pages = []
        self.current = []
        self.chars = 0

    def add(self, text, markdown=None, section="verbatim_text", btype="paragraph"):
        if self.current and self.chars + len(text) > PAGE_CHARS:
            self.flush()
        self.current.append(block(len(self.current) + 1, text, markdown, section, btype))
        self.chars += len(text)

    def flush(self):
        if self.current:
            self.pages.append(page(len(self.pages) + 1, self.current))
        self.current, self.chars = [], 0

    def finish(self, empty_note):
        self.flush()
        if not self.pages:
            self.pages.append(page(1, [block(1, "", empty_note)]))
        return self.pages

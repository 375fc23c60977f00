"""Files the academic verbs write. Every writer puts a temporary file in the target folder and
renames it over the target only when it is complete, so a refused or failed export leaves
nothing at the output path and an existing file there untouched.

Word and LaTeX go through pandoc, with every image replaced by its alt text (a model-written
image must not pull a local file or a URL into the document; pandoc cannot write .docx in its
sandbox) and raw TeX or HTML made harmless: for LaTeX, Markdown -> pandoc JSON -> cleaned ->
.tex; for Word by the filter word_clean.lua in the pandoc run that reads the Markdown, which
makes the same document as the cleaning pass, and a second run writes the .docx from its JSON:
pandoc's Word writer fetches every image of the document it is given (a URL over the network, a
path from the disk) before any filter runs, so it is given one without them."""

import fcntl
import json
import os
import re
import shutil
import tempfile

from core import ui_words
from core.store import UserError
from core.tool_bounds import ToolOverLimit, run_with_input

PANDOC_TIMEOUT_S = 600
# Markdown as written: no typographic quotes, and no YAML block that could set metadata.
READER = "markdown-smart-yaml_metadata_block"


def check_target(path):
    path = os.path.abspath(path)
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        raise UserError(f"输出文件夹不存在: {folder}")
    if os.path.isdir(path):
        raise UserError(f"输出路径是一个文件夹: {path}")
    return path


class Staged:
    """A temporary file beside `target`; commit() renames it over the target.

    The temporary stays locked (flock) while this export may still write it: a temporary the
    core finds unlocked was left by an export that ended without finishing, and the core removes
    it (at its next start and before the next export to the folder)."""

    def __init__(self, target):
        self.target = check_target(target)
        fd, self.path = tempfile.mkstemp(prefix=".vt-export-", suffix=".part",
                                         dir=os.path.dirname(self.target))
        self._lock = fd
        fcntl.flock(fd, fcntl.LOCK_EX)

    def _unlock(self):
        if self._lock is not None:
            os.close(self._lock)
            self._lock = None

    def commit(self):
        os.chmod(self.path, 0o644)
        os.replace(self.path, self.target)
        self.path = None
        self._unlock()

    def discard(self):
        if self.path:
            try:
                os.unlink(self.path)
            except OSError:
                pass
            self.path = None
        self._unlock()


def write_text(target, text):
    staged = Staged(target)
    try:
        with open(staged.path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())  # complete on disk before it takes the target's name
        staged.commit()
    finally:
        staged.discard()
    return staged.target


def write_bytes_from(target, producer):
    """`producer(temp_path)` fills the temporary file; then it replaces the target."""
    staged = Staged(target)
    try:
        producer(staged.path)
        staged.commit()
    finally:
        staged.discard()
    return staged.target


# ---------------------------------------------------------------- pandoc

def _pandoc():
    exe = shutil.which("pandoc")
    if not exe:
        raise UserError("本机未安装 pandoc，无法导出 Word / LaTeX")
    return exe


# pandoc's collector works in an allocation area of this size (its own default, 1 MiB, collects
# thousands of times over a long manuscript: a fifth of its time), unless the environment sets one.
PANDOC_RTS = "-A64m"


def _run_pandoc(args, stdin_bytes, env=None):
    # --quiet: no warnings, which pandoc writes one character at a time and this process would
    # read one wake at a time (an image it cannot fetch costs a line: 200 pages with an image
    # each, 16000 wakes); its errors it still writes, and the last line of them is the cause.
    run_env = dict(os.environ if env is None else env)
    run_env.setdefault("GHCRTS", PANDOC_RTS)
    try:
        proc = run_with_input([_pandoc(), "--quiet"] + args, stdin_bytes, PANDOC_TIMEOUT_S, run_env)
    except ToolOverLimit:
        raise UserError("pandoc 转换超时") from None
    if proc.returncode != 0:
        err = proc.stderr.decode("utf-8", "replace").strip().splitlines()
        raise UserError("pandoc 转换失败: " + (err[-1] if err else f"退出码 {proc.returncode}"))
    return proc.stdout


def _text_inlines(text):
    out = []
    for i, word in enumerate(text.split(" ")):
        if i:
            out.append({"t": "Space"})
        if word:
            out.append({"t": "Str", "c": word})
    return out


def _is_cite_only(tex):
    import re
    return bool(re.fullmatch(r"(\s*\\cite[pt]?\*?(\[[^\]]*\])?\{[^}]*\}\s*)+", tex))


def _clean(node, target):
    """Walks the AST: images become their alt text; raw HTML goes; raw TeX becomes text, except
    citation commands in a LaTeX target."""
    if isinstance(node, list):
        out = []
        for item in node:
            if isinstance(item, dict) and item.get("t") == "Image":
                alt = item["c"][1]
                out.append({"t": "Span", "c": [["", [], []], _clean(alt, target)]})
                continue
            if isinstance(item, dict) and item.get("t") in ("RawInline", "RawBlock"):
                fmt, text = item["c"]
                if fmt in ("tex", "latex") and target == "latex" and _is_cite_only(text):
                    out.append(item)
                elif fmt in ("tex", "latex"):
                    inl = _text_inlines(text)
                    out.append({"t": "Span", "c": [["", [], []], inl]} if item["t"] == "RawInline"
                               else {"t": "Para", "c": inl})
                continue  # raw HTML and other formats are dropped
            out.append(_clean(item, target))
        return out
    if isinstance(node, dict):
        return {k: (_clean(v, target) if k in ("c", "blocks") else v) for k, v in node.items()}
    return node


def markdown_ast(markdown, title=None, target="docx"):
    raw = _run_pandoc(["-f", READER, "-t", "json"], markdown.encode("utf-8"))
    doc = json.loads(raw.decode("utf-8"))
    doc["blocks"] = _clean(doc.get("blocks", []), target)
    doc["meta"] = {}
    if title:
        doc["meta"]["title"] = {"t": "MetaInlines", "c": _text_inlines(title)}
    return doc


def _needs_cleaning(markdown):
    """Whether the text can hold an image or raw TeX, the nodes the cleaning pass changes (raw
    HTML the Word writer drops by itself). Every image is written with "![", raw TeX as a
    backslash command outside math; anything unsure takes the cleaning pass."""
    if "![" in markdown:
        return True
    import re
    outside_math = re.sub(r"\$\$.*?\$\$", "", markdown, flags=re.S)
    outside_math = re.sub(r"\$(?=\S)[^$\n]*?(?<=\S)\$", "", outside_math)
    return re.search(r"\\[A-Za-z@]", outside_math) is not None


WORD_FILTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "word_clean.lua")
# The title the Word filter sets as the document's only metadata.
WORD_TITLE_ENV = "VANTREL_EXPORT_TITLE"


def write_docx(target, markdown, title=None):
    data = markdown.encode("utf-8")
    if not _needs_cleaning(markdown):
        # Nothing to clean: the same document without the filter.
        args = ["-f", READER, "-t", "docx"] + (["-M", "title=" + title] if title else [])
        return write_bytes_from(target, lambda tmp: _run_pandoc(args + ["-o", tmp], data))
    env = {k: v for k, v in os.environ.items() if k != WORD_TITLE_ENV}
    if title:
        env[WORD_TITLE_ENV] = title
    cleaned = _run_pandoc(["-f", READER, "-t", "json", "--lua-filter", WORD_FILTER], data, env)
    return write_bytes_from(target, lambda tmp: _run_pandoc(["-f", "json", "-t", "docx", "-o", tmp], cleaned))


# Text pdfLaTeX sets with its UTF-8 input: Latin letters and the usual typographic punctuation.
_PDFLATEX_TEXT = re.compile(r"[\u0000-\u024f\u2010-\u2027\u2030-\u203a\u20ac]*")
CJK_FONT = "Noto Serif CJK SC"


def latex_engine(text):
    """"xelatex" when the text holds CJK or other characters pdfLaTeX cannot set, else "pdflatex"."""
    return "pdflatex" if _PDFLATEX_TEXT.fullmatch(text or "") else "xelatex"


def render_latex(markdown, title=None, bib_name=None, extra_text=""):
    """A standalone .tex. Its first lines name the engine that compiles it: XeLaTeX (with xeCJK
    and the Noto CJK fonts) when the text, the title or the bibliography (`extra_text`) holds
    CJK or other characters pdfLaTeX cannot set; pdfLaTeX otherwise."""
    doc = markdown_ast(markdown, title, "latex")
    if bib_name:
        doc["blocks"].append({"t": "RawBlock", "c": ["latex", "\\bibliographystyle{plain}\n\\bibliography{" +
                                                     bib_name + "}"]})
    payload = json.dumps(doc, ensure_ascii=False).encode("utf-8")
    engine = latex_engine((markdown or "") + (title or "") + (extra_text or ""))
    args = ["-f", "json", "-t", "latex", "--standalone"]
    if engine == "xelatex":
        args += ["-V", "CJKmainfont=" + CJK_FONT]
    tex = _run_pandoc(args, payload)
    name = bib_name or "document"
    steps = f"{engine} {name}" + (f" && bibtex {name} && {engine} {name} && {engine} {name}" if bib_name else "")
    why = "the text holds CJK characters, set with xeCJK and the Noto CJK fonts" if engine == "xelatex" \
        else "the text is Latin script only"
    head = (f"% !TEX program = {engine}\n"
            f"% Compile with {'XeLaTeX' if engine == 'xelatex' else 'pdfLaTeX'} ({why}): {steps}\n")
    return head.encode("utf-8") + tex


def write_pair(first_target, first_bytes, second_target, second_bytes):
    """Two files that belong together (.tex and .bib): both complete before either is renamed."""
    a, b = Staged(first_target), Staged(second_target)
    try:
        for staged, data in ((a, first_bytes), (b, second_bytes)):
            with open(staged.path, "wb") as f:
                f.write(data)
        a.commit()
        b.commit()
    finally:
        a.discard()
        b.discard()
    return a.target, b.target


# The scholar card's labels, by the profile's field, in the card's order.
CARD_LABELS = {
    "lawyer_name": {"zh": "姓名", "en": "Name", "ja": "氏名"},
    "lawyer_title": {"zh": "身份", "en": "Position", "ja": "身分"},
    "law_firm_cn": {"zh": "单位", "en": "Institution", "ja": "所属"},
    "law_firm_en": {"zh": "Affiliation", "en": "Affiliation", "ja": "Affiliation"},
    "law_firm_address": {"zh": "地址", "en": "Address", "ja": "住所"},
    "law_firm_phone": {"zh": "单位电话", "en": "Institution phone", "ja": "所属先電話"},
    "lawyer_license_no": {"zh": "编号", "en": "ID number", "ja": "番号"},
    "lawyer_phone": {"zh": "联系电话", "en": "Phone", "ja": "電話"},
}
# What stands between a label and its value.
CARD_COLON = {"zh": "：", "en": ": ", "ja": "："}


def scholar_card_markdown(card, ui_lang="zh"):
    """The scholar card at the head of a Word export: the filled fields only, labelled in the
    interface's language."""
    if not isinstance(card, dict):
        return ""
    labels = ui_words.pick(CARD_LABELS, ui_lang)
    colon = CARD_COLON[ui_words.lang_of(ui_lang)]
    rows = [(label, card.get(field)) for field, label in labels.items()]
    lines = [f"**{k}**{colon}{str(v).strip()}  " for k, v in rows if isinstance(v, str) and v.strip()]
    if not lines:
        return ""
    return "\n".join(lines).rstrip() + "\n\n---\n\n"

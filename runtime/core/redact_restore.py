"""The verbs `redact-restore-text` and `redact-restore-file`: tokens of the project's
dictionary become the entries' texts again, exact tokens and the damaged forms other tools
leave (see redaction.TOKEN_RE). Everything outside the tokens stays as it was, byte for byte:
a text file keeps its encoding, byte-order mark and line endings; a .docx file has only the
text of its w:t runs edited, and every other byte of every part is kept."""

import os
import re
import stat
import zipfile
from xml.sax.saxutils import escape

from core import redaction, safe_files, store
from core.store import UserError

TEXT_FORMATS = {".md": "md", ".markdown": "md", ".txt": "txt"}


def _restorer(db_path, case_id):
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        return redaction.Restorer(redaction.load_entries(conn, case_id), redaction.load_forms(conn, case_id))
    finally:
        conn.close()


def restore_text(db_path, case_id, text):
    restorer = _restorer(db_path, case_id)
    restored = restorer.restore(text)
    return {
        "restored_text": restored,
        "exact_replacements": restorer.exact,
        "fuzzy_replacements": restorer.fuzzy,
        "unique_tokens_restored": len(restorer.restored),
        "unresolved_tokens": restorer.unresolved,
    }


# ------------------------------------------------------------------ text files

def _decode(data):
    """(text, codec, prefix) such that prefix + text.encode(codec, "surrogateescape") gives data
    back; a UTF-16 byte-order mark is the prefix."""
    for bom, codec in ((b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")):
        if data.startswith(bom):
            try:
                text = data[2:].decode(codec)
                if text.encode(codec) == data[2:]:
                    return text, codec, bom
            except UnicodeError:
                pass
    try:
        return data.decode("utf-8"), "utf-8", b""
    except UnicodeDecodeError:
        pass
    try:
        text = data.decode("gb18030")
        if text.encode("gb18030") == data:
            return text, "gb18030", b""
    except UnicodeError:
        pass
    return data.decode("utf-8", "surrogateescape"), "utf-8", b""


def _restore_text_file(data, restorer):
    text, codec, prefix = _decode(data)
    return prefix + restorer.restore(text).encode(codec, "surrogateescape")


# ------------------------------------------------------------------ .docx files

_TEXT_PARTS = re.compile(r"^word/(document|header\d*|footer\d*|footnotes|endnotes|comments)\.xml$")
# The document's properties (title, subject, keywords…): plain text between tags.
_PROPERTY_PARTS = re.compile(r"^docProps/[^/]+\.xml$")
_TEXT_NODE = re.compile(r">([^<]+)<")
_WT = re.compile(r"<w:t(\s[^>]*)?>([^<]*)</w:t>|<w:t(\s[^>]*)?/>")
_PARA_EDGE = re.compile(r"<w:p[\s>/]|</w:p>")
_ENTITY = re.compile(r"&(#x[0-9A-Fa-f]+|#[0-9]+|[A-Za-z]+);")
_NAMED = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}


def _units(raw):
    """[(raw start, raw end, decoded text)] of a w:t's content: one per character or entity."""
    units, i = [], 0
    while i < len(raw):
        if raw[i] == "&":
            m = _ENTITY.match(raw, i)
            if m:
                ref = m.group(1)
                if ref.startswith("#x"):
                    ch = chr(int(ref[2:], 16))
                elif ref.startswith("#"):
                    ch = chr(int(ref[1:]))
                else:
                    ch = _NAMED.get(ref, m.group(0))
                units.append((i, m.end(), ch))
                i = m.end()
                continue
        units.append((i, i + 1, raw[i]))
        i += 1
    return units


class _Run:
    def __init__(self, m):
        self.m = m
        self.attrs = m.group(1) or ""
        self.raw = m.group(2) or ""
        units = _units(self.raw)
        # Decoded text and, for each decoded offset, the raw offset where it starts.
        self.text = "".join(u[2] for u in units)
        self.offsets = []
        for start, end, ch in units:
            self.offsets.extend([start] * len(ch))
        self.offsets.append(len(self.raw))
        self.edits = []  # (decoded start, decoded end, new text)

    def rebuilt(self):
        raw = self.raw
        attrs = self.attrs
        for s, e, new in sorted(self.edits, reverse=True):
            # A line break of the restored text is a line break in Word, as the export wrote it.
            piece = escape(new)
            if "\n" in piece:
                if "xml:space" not in attrs:
                    attrs += ' xml:space="preserve"'
                piece = piece.replace("\n", '</w:t><w:br/><w:t xml:space="preserve">')
            raw = raw[:self.offsets[s]] + piece + raw[self.offsets[e]:]
        decoded = "".join(u[2] for u in _units(raw))
        if decoded != decoded.strip() and "xml:space" not in attrs:
            attrs += ' xml:space="preserve"'
        return f"<w:t{attrs}>{raw}</w:t>"


def _restore_group(runs, restorer):
    joined = "".join(r.text for r in runs)
    if not joined:
        return False
    starts, pos = [], 0
    for r in runs:
        starts.append(pos)
        pos += len(r.text)
    changed = False
    restored, last = [], 0
    for s, e, replacement, canonical, exact in restorer.find(joined):
        bracketed = any(c in joined[s:e] for c in "[]［］【】〔〕")
        restorer.note(replacement, canonical, exact, bracketed)
        if replacement is None:
            continue
        restored += [joined[last:s], replacement]
        last = e
        first = True
        for r, off in zip(runs, starts):
            a, b = max(s, off), min(e, off + len(r.text))
            if a >= b:
                continue
            r.edits.append((a - off, b - off, replacement if first else ""))
            first = False
        changed = True
    restored.append(joined[last:])
    restorer.leftovers("".join(restored))
    return changed


def _restore_part(xml, restorer):
    """The part with tokens restored inside its w:t runs; runs between two paragraph edges form
    one text, so a token split over runs of a paragraph is found."""
    edges = [m.start() for m in _PARA_EDGE.finditer(xml)] + [len(xml)]
    runs = [_Run(m) for m in _WT.finditer(xml) if m.group(3) is None and m.group(0).endswith("</w:t>")]
    groups, current, edge_i = [], [], 0
    for r in runs:
        while edge_i < len(edges) and edges[edge_i] <= r.m.start():
            edge_i += 1
            if current:
                groups.append(current)
                current = []
        current.append(r)
    if current:
        groups.append(current)
    changed = [r for g in groups if _restore_group(g, restorer) for r in g if r.edits]
    if not changed:
        return None
    out, pos = [], 0
    for r in sorted(changed, key=lambda r: r.m.start()):
        out.append(xml[pos:r.m.start()])
        out.append(r.rebuilt())
        pos = r.m.end()
    out.append(xml[pos:])
    return "".join(out)


def _restore_properties(xml, restorer):
    """The part with tokens restored in its text nodes, or None when it holds none."""
    changed = False

    def node(m):
        nonlocal changed
        units = _units(m.group(1))
        text = "".join(u[2] for u in units)
        restored = restorer.restore(text)
        if restored == text:
            return m.group(0)
        changed = True
        return ">" + escape(restored) + "<"

    out = _TEXT_NODE.sub(node, xml)
    return out if changed else None


def _restore_docx(source, restorer):
    try:
        zin = zipfile.ZipFile(source)
    except (zipfile.BadZipFile, OSError):
        raise UserError("无法读取 .docx 文件（不是有效的 Word 文档）") from None
    with zin:
        items = []
        for info in zin.infolist():
            data = zin.read(info)
            restore_part = (_restore_part if _TEXT_PARTS.match(info.filename)
                            else _restore_properties if _PROPERTY_PARTS.match(info.filename) else None)
            if restore_part is not None:
                try:
                    xml = data.decode("utf-8")
                except UnicodeDecodeError:
                    xml = None
                if xml is not None:
                    new = restore_part(xml, restorer)
                    if new is not None:
                        data = new.encode("utf-8")
            items.append((info, data))
        comment = zin.comment
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zout:
        zout.comment = comment
        for info, data in items:
            zout.writestr(info, data, compress_type=info.compress_type)
    return buf.getvalue()


def _same_file(a, b):
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


# What a file that is not a regular one is, in the words of the refusal.
_KINDS = ((stat.S_ISDIR, "文件夹"), (stat.S_ISFIFO, "管道 (FIFO)"), (stat.S_ISSOCK, "套接字"),
          (stat.S_ISCHR, "设备"), (stat.S_ISBLK, "设备"))


def _open_input(path):
    """The input opened for reading: a regular file only. It is opened without waiting (a FIFO
    would wait for a writer forever) and what was opened is checked, so nothing can be put in
    its place between a check and the read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        raise UserError(f"输入文件不存在: {path}") from None
    except OSError as e:
        raise UserError(f"无法读取输入文件: {path}（{e.strerror}）") from None
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):
        os.close(fd)
        kind = next((word for test, word in _KINDS if test(mode)), "特殊文件")
        raise UserError(f"输入文件是{kind}，不是普通文件，已拒绝读取: {path}")
    os.set_blocking(fd, True)
    return os.fdopen(fd, "rb")


def restore_file(db_path, case_id, input_path, output_path):
    if not input_path or not output_path:
        raise UserError("未指定输入或输出文件")
    ext = os.path.splitext(input_path)[1].lower()
    fmt = "docx" if ext == ".docx" else TEXT_FORMATS.get(ext)
    if fmt is None:
        raise UserError(f"不支持的还原文件格式: {ext or '（无扩展名）'}（支持 .docx、.md、.markdown、.txt）")
    with _open_input(input_path) as f:
        if _same_file(input_path, output_path):
            raise UserError("输出文件不能是输入文件本身，请另选保存位置")
        restorer = _restorer(db_path, case_id)
        if fmt == "docx":
            data = _restore_docx(f, restorer)
        else:
            data = _restore_text_file(f.read(), restorer)
    size = safe_files.write_file_atomic(output_path, data)
    return {
        "case_id": case_id,
        "input_path": input_path,
        "output_path": output_path,
        "format": fmt,
        "exact_replacements": restorer.exact,
        "fuzzy_replacements": restorer.fuzzy,
        "unresolved_tokens": restorer.unresolved,
        "size_bytes": size,
    }

"""Small source files made at test time, and helpers to run the sidecar as a child process."""

import json
import os
import sqlite3
import struct
import subprocess
import sys
import zipfile
import zlib

RUNTIME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def process_gone(pid):
    """Whether the process has ended (gone, or a zombie its parent has not reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def child_pids(pid):
    """The processes the threads of `pid` started (each thread lists its own)."""
    out = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(p) for p in f.read().split()]
        except OSError:
            continue
    return out


ENGINES = {
    "vlm": os.path.join(RUNTIME, "engines", "vlm-scan-transcription", "scripts", "runner.py"),
    "media": os.path.join(RUNTIME, "engines", "media-transcription", "scripts", "media_runner.py"),
    "office": os.path.join(RUNTIME, "engines", "office-parsing", "scripts", "office_runner.py"),
}


def make_pdf(pages_text):
    """A minimal PDF with one line of Helvetica text per page."""
    return make_pdf_pages([{"content": f"BT /F1 24 Tf 20 100 Td ({text}) Tj ET".encode()} for text in pages_text])


def make_pdf_pages(pages, info=None):
    """A PDF of the given pages, each a dict: "content" (the content stream, bytes), "media"
    (width, height in points; 400 x 200 when absent), "deflate" (store the content stream
    deflated), "image" (width, height, bits per component, deflated samples) of a gray image
    XObject /Im1 the content may draw, and "image_filter" (the image's filter when it is not
    FlateDecode, e.g. "JPXDecode" for a JPEG 2000 code stream). Every page has Helvetica as /F1.
    `info` is the document information dictionary's body ("/Title (x) /Author (y)"), if any."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", None, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for pg in pages:
        w, h = pg.get("media", (400, 200))
        content = pg.get("content", b"")
        xobj = ""
        if pg.get("image"):
            iw, ih, bpc, data = pg["image"]
            kind = pg.get("image_filter", "FlateDecode")
            objs.append((f"<< /Type /XObject /Subtype /Image /Width {iw} /Height {ih} /ColorSpace /DeviceGray "
                         f"/BitsPerComponent {bpc} /Filter /{kind} /Length {len(data)} >>", data))
            xobj = f" /XObject << /Im1 {len(objs)} 0 R >>"
        if pg.get("deflate"):
            content = zlib.compress(content, 9)
            objs.append((f"<< /Length {len(content)} /Filter /FlateDecode >>", content))
        else:
            objs.append((f"<< /Length {len(content)} >>", content))
        stream = len(objs)
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {w} {h}] "
                    f"/Resources << /Font << /F1 3 0 R >>{xobj} >> /Contents {stream} 0 R >>")
        kids.append(len(objs))
    objs[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>"
    if info is not None:
        objs.append(f"<< {info} >>")
    info_ref = f" /Info {len(objs)} 0 R" if info is not None else ""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        if isinstance(o, tuple):
            out += f"{i + 1} 0 obj\n{o[0]}\nstream\n".encode() + o[1] + b"\nendstream\nendobj\n"
        else:
            out += f"{i + 1} 0 obj\n{o}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{off:010d} 00000 n \n".encode() for off in offsets)
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R{info_ref} >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def deflated_zeros(size):
    """`size` zero bytes as a zlib stream. Deflate blocks that end in a full flush refer to nothing
    before them, so the blocks of one mebibyte of zeros are made once and repeated; the checksum
    of n zeros is n mod 65521 in its upper half and 1 in its lower."""
    piece = 1 << 20
    whole, rest = divmod(size, piece)
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = z.compress(bytes(piece)) + z.flush(zlib.Z_FULL_FLUSH) if whole else b""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    tail = z.compress(bytes(rest)) + z.flush()
    return b"\x78\xda" + block * whole + tail + struct.pack(">I", ((size % 65521) << 16) | 1)


def j2k_codestream(width, height):
    """A JPEG 2000 code stream of an 8-bit gray image of the given size in one tile, with no
    wavelet levels and every coefficient zero: under a hundred bytes, whatever the size."""
    def segment(marker, body):
        return struct.pack(">HH", marker, len(body) + 2) + body

    siz = segment(0xFF51, struct.pack(">HIIIIIIIIHBBB", 0, width, height, 0, 0, width, height, 0, 0, 1, 7, 1, 1))
    # Layer-resolution order, one layer, no decomposition, 64 x 64 code blocks, reversible 5-3.
    cod = segment(0xFF52, struct.pack(">BBHBBBBBB", 0, 0, 1, 0, 0, 4, 4, 0, 1))
    qcd = segment(0xFF5C, bytes([0x40, 0x40]))  # two guard bits, no quantization
    data = b"\x00"  # one empty packet
    sot = segment(0xFF90, struct.pack(">HIBB", 0, 12 + 2 + len(data), 0, 1))
    return b"\xff\x4f" + siz + cod + qcd + sot + b"\xff\x93" + data + b"\xff\xd9"


def make_png(width, height, gray=200):
    raw = b"".join(b"\x00" + bytes([gray]) * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


W_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'


def make_docx(path, body_xml, doctype=False, parts=None):
    """A Word document of the body; `parts` maps a part name under word/ ("numbering",
    "footnotes", "endnotes", "styles", "settings", "comments", "header1", "footer1", ...) to the
    inner XML of its root element. Headers and footers are named by the document's
    relationships, as Word names them."""
    head = '<?xml version="1.0" encoding="UTF-8"?>'
    if doctype:
        head += '<!DOCTYPE w:document [<!ENTITY x "boom">]>'
    roots = {"numbering": "numbering", "footnotes": "footnotes", "endnotes": "endnotes", "styles": "styles",
             "settings": "settings", "comments": "comments"}
    rels = ""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("word/document.xml", f"{head}<w:document {W_NS}><w:body>{body_xml}</w:body></w:document>")
        for i, (name, inner) in enumerate((parts or {}).items()):
            root = roots.get(name) or ("hdr" if name.startswith("header") else "ftr")
            z.writestr(f"word/{name}.xml", f'<?xml version="1.0"?><w:{root} {W_NS}>{inner}</w:{root}>')
            if name.startswith(("header", "footer")):
                kind = "header" if name.startswith("header") else "footer"
                rels += (f'<Relationship Id="rIdx{i}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                         f'relationships/{kind}" Target="{name}.xml"/>')
        if rels:
            z.writestr("word/_rels/document.xml.rels",
                       '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                       f'relationships">{rels}</Relationships>')


def para(text, style=None, page_break=False):
    ppr = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    br = '<w:r><w:br w:type="page"/></w:r>' if page_break else ""
    return f"<w:p>{ppr}{br}<w:r><w:t>{text}</w:t></w:r></w:p>"


def table(rows):
    trs = "".join("<w:tr>" + "".join(f"<w:tc><w:p><w:r><w:t>{c}</w:t></w:r></w:p></w:tc>" for c in r) + "</w:tr>"
                  for r in rows)
    return f"<w:tbl>{trs}</w:tbl>"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w", **({} if isinstance(data, bytes) else {"encoding": "utf-8"})) as f:
        f.write(data)
    return path


TEXT_EXTS = {"txt", "md", "markdown", "json", "log"}


def core_handoff(input_path, run_dir):
    """The arguments for what the core hands the engine of a plain file: the text of a UTF-8
    text file without a byte-order mark, the one sheet of a UTF-8 CSV or TSV file without
    quotes. The core's decoder and readers themselves are tested with the core
    (tests/native_doc, tests/importing); a test of anything else passes its own files."""
    ext = os.path.splitext(input_path)[1].lstrip(".").lower()
    if ext not in TEXT_EXTS | {"csv", "tsv"} or not os.path.isfile(input_path):
        return []
    with open(input_path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        return []
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return []
    os.makedirs(run_dir, exist_ok=True)
    if ext in TEXT_EXTS:
        path = os.path.join(run_dir, "_decoded_text.json")
        write(path, json.dumps({"encoding": "UTF-8", "doubtful": False, "text": text}, ensure_ascii=False))
        return ["--decoded-text=" + path]
    if '"' in text:
        return []
    delim = "\t" if ext == "tsv" else ","
    rows = [line.rstrip("\r").split(delim) for line in text.split("\n") if line.strip()]
    width = max((len(r) for r in rows), default=0)
    sheet = {"name": os.path.splitext(os.path.basename(input_path))[0], "rows": [r + [""] * (width - len(r)) for r in rows],
             "merges": []}
    path = os.path.join(run_dir, "_xls_sheets.json")
    write(path, json.dumps([sheet], ensure_ascii=False))
    return ["--sheets-json", path]


def run_engine(script, input_path, run_dir, config=None, extra=(), env=None, timeout=120):
    """Runs an engine the way the core does, with what the core hands it of a plain text or CSV
    file (core_handoff) unless `extra` hands something itself; answers (exit code, events,
    stdout bytes, stderr)."""
    handed = any(str(a).startswith(("--decoded-text", "--sheets-json")) for a in extra)
    extra = list(extra) if handed else core_handoff(input_path, run_dir) + list(extra)
    args = [sys.executable, ENGINES[script], "--input", input_path, "--output", run_dir,
            "--config-stdin", "--event-stream", *extra]
    full_env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8", PM_EDITION="vantrel")
    full_env.pop("VANTREL_ENGINE_SCRIPT", None)
    full_env.update(env or {})
    proc = subprocess.run(args, input=json.dumps(config or {}).encode(), capture_output=True,
                          cwd=RUNTIME, env=full_env, timeout=timeout)
    events = []
    for line in proc.stdout.splitlines():
        try:
            obj = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            continue
        if isinstance(obj, dict):
            events.append(obj)
    return proc.returncode, events, proc.stdout, proc.stderr.decode("utf-8", "replace")


def run_cli(db, vault_root, *verb_args, with_vault=True, env=None, stdin=None):
    """Runs the sidecar; `stdin` (a JSON-able value or text) goes to its standard input."""
    args = [sys.executable, "-m", "core.cli", "--db", db]
    if with_vault:
        args += ["--vault-root", vault_root]
    full_env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8", PM_EDITION="vantrel")
    full_env.update(env or {})
    if stdin is not None and not isinstance(stdin, str):
        stdin = json.dumps(stdin, ensure_ascii=False)
    extra = {"input": stdin.encode("utf-8")} if stdin is not None else {"stdin": subprocess.DEVNULL}
    proc = subprocess.run(args + list(verb_args), capture_output=True, cwd=RUNTIME, env=full_env, timeout=120,
                          **extra)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def import_source(db, vault_root, case_id, src, engine):
    """Runs the engine ("office", "vlm"...) over the file and ingests its run into the project,
    as an import does; fails the test with the child's error."""
    run_dir = os.path.join(vault_root, "runs", os.path.basename(src))
    code, _, _, err = run_engine(engine, src, run_dir)
    assert code == 0, err
    code, _, err = run_cli(db, vault_root, "ingest", "--case-id", case_id, "--output-dir", run_dir, "--source-file", src)
    assert code == 0, err


def read_blocks(run_dir):
    with open(os.path.join(run_dir, "blocks.jsonl"), encoding="utf-8") as f:
        return [json.loads(l) for l in f if l.strip()]


def new_db(vault_root, case_id="case_t1"):
    """The default database of a vault, with the base schema and one project."""
    from core import store
    db = os.path.join(vault_root, "out", "vault", "vantrel.db")
    conn = store.connect(db)
    conn.execute("INSERT INTO cases (id, name) VALUES (?, ?)", (case_id, "测试课题"))
    conn.close()
    return db


def query(db, sql, params=()):
    conn = sqlite3.connect(db)
    try:
        return conn.execute(sql, params).fetchall()
    finally:
        conn.close()


MODEL_SERVER = os.path.join(os.path.dirname(RUNTIME), "tests", "support", "model_server.py")


class ModelServer:
    """The loopback model server of the tests (tests/support/model_server.py) as a child."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, MODEL_SERVER], stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        self.port = json.loads(self.proc.stdout.readline())["port"]
        self.base_url = f"http://127.0.0.1:{self.port}/v1"

    def _call(self, method, path, body=None):
        import urllib.request
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}/_control/{path}", data=data, method=method)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as resp:
            return json.loads(resp.read())

    def cue(self, **answer):
        self._call("POST", "cue", answer)

    def reset(self):
        self._call("POST", "reset", {})

    def requests(self):
        return self._call("GET", "requests")["requests"]

    def count(self):
        return self._call("GET", "count")["count"]

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def run_module(module, args, stdin_text, env=None, timeout=120):
    """`python -m <module> <args>` in the runtime folder with `stdin_text` on standard input."""
    full_env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8", PM_EDITION="vantrel")
    full_env.update(env or {})
    proc = subprocess.run([sys.executable, "-m", module] + list(args), input=stdin_text.encode("utf-8"),
                          capture_output=True, cwd=RUNTIME, env=full_env, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def json_lines(text):
    return [json.loads(l) for l in text.splitlines() if l.strip()]


def read_line(fd, timeout=30):
    """One whole line from the file descriptor `fd` (its bytes, the line feed included), read
    until the line feed, the end of the file or `timeout` seconds; never a single raw read,
    which may come back with part of what was written."""
    import select
    import time
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            break
        line += chunk
    return line


def _rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def make_encrypted_pdf(user_password, text="secret page"):
    """A one-page PDF that opens only with `user_password` (the standard security handler,
    revision 2, 40-bit RC4): readers refuse it without the password."""
    import hashlib
    pad = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
    padded = lambda pw: (pw.encode("latin-1") + pad)[:32]
    owner = _rc4(hashlib.md5(padded(user_password + "-owner")).digest()[:5], padded(user_password))
    perms = -4
    file_id = hashlib.md5(b"vantrel test").digest()
    key = hashlib.md5(padded(user_password) + owner + perms.to_bytes(4, "little", signed=True)
                      + file_id).digest()[:5]
    user = _rc4(key, pad)

    def obj_key(num):
        return hashlib.md5(key + num.to_bytes(3, "little") + b"\0\0").digest()[:10]

    stream = _rc4(obj_key(4), f"BT /F1 24 Tf 20 100 Td ({text}) Tj ET".encode())
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Resources << /Font << /F1 5 0 R >> >>"
            b" /Contents 4 0 R >>",
            b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            b"<< /Filter /Standard /V 1 /R 2 /O <" + owner.hex().encode() + b"> /U <" + user.hex().encode()
            + b"> /P %d >>" % perms]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Encrypt 6 0 R /ID [<%s> <%s>] >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objs) + 1, file_id.hex().encode(), file_id.hex().encode(), xref))
    return out

def over_long_queries():
    """(query, lang, refusal or None) of the table of over-long queries that the core's evidence
    search is given too (tests/data/over_long_queries.json): every caller refuses them alike."""
    path = os.path.join(os.path.dirname(RUNTIME), "tests", "data", "over_long_queries.json")
    with open(path, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    return [(c["sep"].join([c["piece"]] * c["repeat"]), c["lang"], c["want"]) for c in cases]

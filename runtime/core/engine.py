"""The import engines: one run turns one source file into a run folder for `ingest`.

Command line (the same for the three engine scripts under engines/):
  <script> --input IN --output RUN --config-stdin --event-stream
           [--sheets-json F] [--decoded-text=F] [--resume] [--pages SEL]

Workbooks, delimited files and text files are read by the core, once for the viewer of originals
and the import alike: it hands the engine a workbook's or a CSV/TSV file's sheets (--sheets-json,
a JSON array of sheets with "name" and "rows") and a text file's decoded text (--decoded-text,
{"encoding", "doubtful", "text"}). The engine never decodes or parses these kinds itself; without
what the core hands it, it fails with SHEETS_MISSING or TEXT_MISSING.

Standard input (with --config-stdin): one JSON document, the job's model configuration:
  {"case_id", "security_level", "vlm": {...}, "asr": {"provider", "base_url", "model",
   "api_key", "network_scope"}, "options": {"dpi", "local_ocr", "tile_grid", "tile_overlap",
   "thinking", "workers", "max_tokens"}}
Only `asr` (sent to only when the core gave it a scope, core.asr), `options.dpi` and
`options.workers` (how many runs of PDF pages are made at once, 1..12, default 5, and never
more than the processors the engine may run on) are used here.
Nothing is read from standard input without --config-stdin.

Every tool runs under an address-space bound and a time bound per page (core.parsers); a page
whose text is beyond either is stored with a note and reported as content_unavailable, one whose
image alone is beyond them keeps its text without the image, and the run goes on.
The environment variable VANTREL_PAGE_TIME_LIMIT (seconds) shortens the time bound for tests.

Standard output: one JSON object per line (with --event-stream):
  {"event": "render_done", "total": N, "source_kind": K}   (K: pdf, image, docx, spreadsheet,
                                                         delimited, text, audio, video)
  {"event": "page_started", "page": n, "total": N}
  {"event": "page_done", "page": n, "total": N, "elapsed_ms": ms, "total_tokens": t,
   "cached": bool}                                       (elapsed_ms only where the page's own
                                                         time is known: not for pages made in runs)
  {"event": "content_unavailable", "page": n, "total": N, "reason": text, "setup": text, "cause": name}
     after page_done of a page whose content could not be extracted for want of a service or
     tool (a recording without a speech service, an image without OCR): why, and what to set up.
     Such a page is not kept in the page cache, nor is one without its image.
  {"event": "local_ocr_done", "pages_processed": k}      (when OCR read any page)
  {"event": "qa_completed", "status": "done" | "partial", "total": N, "repaired_pages": r,
   "ocr_pages": o, "unextracted_pages": u, "imageless_pages": i, "doubtful_pages": d,
   "unreadable_pages": x, "transcript_pages": t, "ocr_layer_pages": l,
   "unread_causes": [{"cause", "pages", "layer", "model"?}], "left_out": [{"part", "count"}]}
     counts of the pages below: text layer repaired or replaced, read by OCR, content not
     extracted (stored with a note), kept with their text but without their page image, read
     from a text file whose encoding the core chose with doubt, stored with text that fails the
     page gate (core.page_gate) or read in a script no installed OCR model reads, and
     transcribed by a speech service, and of the OCR pages those whose text layer another tool's
     OCR drew invisibly over a scan; why the unreadable ones could not be read; and the parts of
     the source its pages do not hold, by kind (the pages' "omitted", summed)
  {"event": "error", "code": C, "error_category": K, "message": text}   (before a failing exit)
     K is C, except for a source that is damaged or unreadable (a broken PDF, a bad archive or
     Office file, an image no decoder accepts): then K is "FILE_UNREADABLE", C names the kind
     (PDF_UNREADABLE, OFFICE_UNREADABLE, IMAGE_UNREADABLE) and the message is only the reading
     tool's own line ("pdfinfo: Syntax Error: ..."), which the interface shows as detail after its
     own words. A PDF that opens only with a password has code and category "PDF_ENCRYPTED",
     with the tool's line as message in the same way.
Standard error: diagnostics; its last line is the message: one short Chinese sentence, or the
tool's line of an unreadable source.

Files in RUN:
  blocks.jsonl     one JSON object per page: {"page", "printed_page_label", "image" (relative
                   to RUN or null), "width", "height", "orientation", "reading_direction",
                   "layout_overview", "ocr", "text_layer" and "text_layer_note" (only on a PDF
                   page whose text layer had to be repaired or replaced by its plain text:
                   "repaired" and a short Chinese note why, its kind "text_layer_repair":
                   "glyphs" with "text_layer_glyphs" the number left out, "lenient" or
                   "plain"), "blocks": [{"block_index", "section_key",
                   "block_type", "content_text", "content_markdown", "bbox",
                   "timestamp_start_ms", "timestamp_end_ms"}], "unextracted": {"reason",
                   "setup", "cause"} (only on a page whose content could not be extracted),
                   "image_missing": a short Chinese note (only on a PDF page that kept its
                   text but has no page image: its rendering failed or ran past its bound)
                   and its kind "image_missing_kind" ("too_large", "failed", "no_tool"),
                   "encoding_doubtful": the encoding's label (only on a page of a text file
                   whose encoding the core chose with doubt), "unreadable": {"cause",
                   "script"?} (only on a page whose text fails the page gate), "script" (the
                   script OCR found a page written in), "ocr_missing_model" (the OCR model
                   that would read that script, when it is not installed), "text_layer":
                   "unreadable" with "text_layer_cause" (a PDF page whose text layer failed the
                   gate and was read by OCR instead; "text_layer_cause" alone when OCR could not
                   stand in), "transcript": "machine" (a recording's page transcribed by a
                   speech service), "omitted": [{"part", "count", "detail"}] (what the source
                   holds that was not stored, named on the page it belongs to; kinds:
                   core/office_inventory.py)}
                   PDF pages and OCR give one block per paragraph, heading or table row
                   (core/textlayout.py), with "bbox" [x1, y1, x2, y2] in pixels of the page image
                   (fractions of the page when there is no image; null for a page read from its
                   plain text layer); "reading_direction" is "rtl" for a page written right to
                   left, whose text is stored in reading order.
                   Removed when a run starts and written last, so its presence always means
                   this run finished.
  qa_report.json   {"run_config": {"input", "engine", "pages", "resume", "dpi"}, "source_kind",
                   "status", "page_count", "ocr_pages", "ocr_page_numbers", "repaired_pages",
                   "problem_pages", "unextracted_pages", "imageless_pages", "doubtful_pages",
                   "unreadable_pages", "transcript_pages", "omitted", "markdown",
                   "inventory" (what the source holds, counted apart from its reading: "pages",
                   and a PDF's "annotations" and "form_values"), "text_encoding"
                   (a text file's encoding as the core read it, " (存疑)" after a doubtful choice)}
                   (the page lists hold page numbers; ocr_pages is the number of OCR pages)
  <stem>.md        the transcript as Markdown
  _pages/page-NNNN.<ext>   page images (JPEG for PDF pages)
  _cache/          per-page results reused by --resume

PDF pages are selected with --pages ("1-3,7"); other kinds ignore it.

Exit codes: 0 done; 1 done with page-level problems (some page could not be rendered or
read; blocks.jsonl is still written); 2 the file cannot be imported (unsupported, unreadable,
missing tool); 3 internal error; 4 quota exhausted; 5 network failure; 6 key or model refused.

Test hook: the environment variable VANTREL_ENGINE_SCRIPT scripts a run so that every branch
of the core's import job can be driven through a real child process. Its value is JSON text
(starting with "{") or the path of a JSON file. The document is either one script or
{"by_input": {"<input file name>": script, "*": script}}, choosing a script by the base name
of --input ("*" for any other file; a file matching neither runs normally). A script is
  {"steps": [step, ...], "exit": 0, "continue": false}
and its steps run in order:
  {"sleep_ms": N}                  sleep
  {"event": {...}}                 print the object as one JSON line
  {"stdout": "text"}               print a raw line (junk, half JSON, anything)
  {"stdout_hex": "ff fe 0a"}       write raw bytes (e.g. invalid UTF-8) and a line feed
  {"stderr": "text", "repeat": N}  write the line N times (default 1) to standard error
  {"stderr_flood": N}              write N bytes of filler to standard error
  {"write_blocks": "stub"}         write a one-page blocks.jsonl, qa_report.json and Markdown
                                   ("page_fields": {...} adds fields to its page record)
  {"write_blocks": "garbage"}      write a blocks.jsonl that ingest refuses
  {"write_blocks": "real"}         run the real import (its events included) and go on
  {"dump_run": "/path.json"}       write {"argv", "config", "cwd", "edition"} of this run
  {"exit": N}                      exit at once with N
  {"kill": true}                   end by SIGKILL (the parent sees a signal)
  {"hang": true}                   sleep until killed
  {"run_tool": ["sleep", "600"]}   run a program the way the readers run their tools
After the last step the run exits with "exit" (default 0), or, when "continue" is true, goes
on with the real import, whose exit code then counts.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import sys
import time

from core import jsonlimit, page_body, page_gate, parsers, textlayout
from core.parsers import EngineError

HOOK_ENV = "VANTREL_ENGINE_SCRIPT"
DEFAULT_DPI = 150
DEFAULT_WORKERS = 5
MAX_WORKERS = 12


def usable_cpus():
    """The processors this process may run on: its CPU affinity, which taskset, cgroups and
    containers narrow, not the machine's count."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class Ctx:
    def __init__(self, args, config, engine):
        self.input = os.path.abspath(args.input)
        self.run_dir = os.path.abspath(args.output)
        self.ext = os.path.splitext(self.input)[1].lstrip(".").lower()
        self.kind = parsers.source_kind(self.ext)
        self.config = config
        self.sheets_json = args.sheets_json
        self.decoded_text = args.decoded_text
        # The encoding the core read a text file in, for the quality report.
        self.text_encoding = None
        self.resume = bool(args.resume)
        self.pages_sel = args.pages.strip() if isinstance(args.pages, str) and args.pages.strip() else None
        self.engine = engine
        self.events = bool(args.event_stream)
        # Lines of reading tools that failed on a page, for the message when no page could be read.
        self.tool_errors = []
        # What the engine's tools answered that the store of the run reads again (the PDF's
        # metadata, the box layout of its title pages), kept in the run folder for it.
        self.tool_outputs = {}
        # What the source holds, counted apart from its reading, for the store to compare with
        # what it stores: {"pages", "annotations", "form_values"} as far as the kind has them.
        self.inventory = {}
        # A PDF's notes and form values by page (parsers.pdf_notes).
        self.pdf_notes = None
        # How many runs a PDF's pages are made in (pdf_ranges), each by one run of every tool.
        self.pdf_runs = 1
        opts = config.get("options") if isinstance(config.get("options"), dict) else {}
        dpi = opts.get("dpi")
        self.dpi = dpi if isinstance(dpi, int) and not isinstance(dpi, bool) and 50 <= dpi <= 600 else DEFAULT_DPI
        workers = opts.get("workers")
        ok_workers = isinstance(workers, int) and not isinstance(workers, bool) and workers > 0
        self.workers = min(workers if ok_workers else DEFAULT_WORKERS, MAX_WORKERS, usable_cpus())

    def pages_dir(self):
        path = os.path.join(self.run_dir, "_pages")
        os.makedirs(path, exist_ok=True)
        return path


def emit(ctx_or_flag, obj):
    enabled = ctx_or_flag if isinstance(ctx_or_flag, bool) else ctx_or_flag.events
    if not enabled:
        return
    try:
        sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
        sys.stdout.flush()
    except (BrokenPipeError, ValueError):
        pass


def parse_args(argv):
    p = argparse.ArgumentParser(prog="engine")
    p.add_argument("--input", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--config-stdin", action="store_true")
    p.add_argument("--event-stream", action="store_true")
    p.add_argument("--sheets-json")
    p.add_argument("--decoded-text")
    p.add_argument("--resume", action="store_true")
    p.add_argument("--pages")
    return p.parse_args(argv)


def read_config(args):
    if not args.config_stdin:
        return {}
    raw = sys.stdin.buffer.read()
    try:
        config = jsonlimit.loads(raw.decode("utf-8"))
    except ValueError:
        sys.stderr.write("配置文档不是有效的 JSON，按空配置处理\n")
        return {}
    return config if isinstance(config, dict) else {}


def parse_page_selection(sel, total):
    """Pages named by "1-3,7" within 1..total, ascending; raises EngineError for bad text."""
    chosen = set()
    for part in sel.split(","):
        part = part.strip()
        if not part:
            continue
        m = re.fullmatch(r"(\d+)\s*(?:-\s*(\d+))?", part)
        if not m:
            raise EngineError("BAD_PAGES", f"页码范围无效: {sel}")
        a = int(m.group(1))
        b = int(m.group(2)) if m.group(2) else a
        if a > b:
            a, b = b, a
        chosen.update(range(max(a, 1), min(b, total) + 1))
    if not chosen:
        raise EngineError("BAD_PAGES", f"页码范围内没有可解析的页: {sel}")
    return sorted(chosen)


# ---------------------------------------------------------------- the per-kind sources

class Source:
    """Knows the page numbers of a file and makes one page at a time. `times_pages`: whether the
    time from a page's start to its record is that page's own work (a source that makes its
    pages together, or ahead of asking, gives no page a time of its own)."""

    times_pages = False

    def __init__(self, ctx):
        self.ctx = ctx
        self._pages = None

    def numbers(self):
        return [p["page"] for p in self._all()]

    def make(self, num):
        """Answers (page record, ok, tokens)."""
        return self._all()[num - 1], True, 0

    def _all(self):
        if self._pages is None:
            self._pages = self.read()
        return self._pages

    def read(self):
        raise NotImplementedError


class PdfSource(Source):
    """Makes the pages of a PDF in runs of consecutive pages, `workers` runs at a time; make()
    answers the pages in order as they are finished."""

    def __init__(self, ctx):
        super().__init__(ctx)
        self._futures = {}
        self._pool = None

    def numbers(self):
        total = parsers.pdf_page_count(self.ctx.input, self.ctx.tool_outputs)
        if total <= 0:
            raise EngineError("PDF_EMPTY", "PDF 没有页面")
        self.ctx.pdf_notes = parsers.pdf_notes(self.ctx.input)
        notes, values = parsers.count_notes(self.ctx.input)
        self.ctx.inventory = {"pages": total, "annotations": notes, "form_values": values}
        if self.ctx.pages_sel:
            return parse_page_selection(self.ctx.pages_sel, total)
        return list(range(1, total + 1))

    def start(self, todo):
        self._futures = {n: concurrent.futures.Future() for n in todo}
        if not todo:
            return
        self._pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.ctx.workers)

        def deliver(num, rec, ok):
            self._futures[num].set_result((rec, ok))

        def make_run(nums):
            try:
                parsers.read_pdf_pages(self.ctx, nums, deliver)
            except BaseException as e:  # every page still waited for learns of the failure
                for n in nums:
                    if not self._futures[n].done():
                        self._futures[n].set_exception(e)

        runs = parsers.pdf_ranges(todo, self.ctx.workers, parsers.budget_share())
        self.ctx.pdf_runs = len(runs)
        for run in runs:
            self._pool.submit(make_run, run)

    def make(self, num):
        rec, ok = self._futures[num].result()
        return rec, ok, 0

    def close(self):
        if self._pool is not None:
            self._pool.shutdown(wait=True, cancel_futures=True)


class FuncSource(Source):
    def __init__(self, ctx, func):
        super().__init__(ctx)
        self.func = func

    def read(self):
        return self.func(self.ctx)


EMPTY_MEDIA_NOTE = "> 未转录：{}，本{}文件未生成文字稿。"


# What to set up so that a recording can be transcribed, by why it was not sent.
ASR_SETUP = {
    "speech_service_missing": "请在「设置 → 进阶模式 → 语音转写 (ASR)」配置语音转写服务（OpenAI 兼容的 /audio/transcriptions 端点），然后重新导入此文件。",
    "speech_service_refused": "请在「设置 → 进阶模式 → 语音转写 (ASR)」改用本课题保密级别允许的语音转写服务（本机或内网地址），然后重新导入此文件。",
    "speech_service_not_local": "请在「设置 → 进阶模式 → 语音转写 (ASR)」填写本机的语音转写地址（如 http://127.0.0.1:8001/v1），或改选其他服务，然后重新导入此文件。",
}


class MediaSource(Source):
    times_pages = True

    def numbers(self):
        return [1]

    def make(self, num):
        from core import asr
        what = "音频" if self.ctx.kind == "audio" else "视频"
        endpoint, cause = asr.endpoint_decision(self.ctx.config)
        if endpoint is None:
            reason = asr.REASONS[cause]
            blocks = [parsers.placeholder(EMPTY_MEDIA_NOTE.format(reason, what), cause, self.ctx.kind)]
            rec = parsers.page(1, blocks, overview=f"{what}：{reason}")
            rec["unextracted"] = parsers.unextracted(reason, ASR_SETUP[cause], cause)
            return rec, True, 0
        text, segments, tokens = asr.transcribe(endpoint, self.ctx.input)
        if segments:
            blocks = [parsers.block(i + 1, t, None, start=s, end=e) for i, (s, e, t) in enumerate(segments)]
        elif text:
            blocks = [parsers.block(1, text)]
        else:
            blocks = [parsers.placeholder(EMPTY_MEDIA_NOTE.format("语音转写服务未识别出文字", what), "speech_no_text",
                                          self.ctx.kind)]
        rec = parsers.page(1, blocks, overview=f"{what}转写（机器转写）")
        if segments or text:
            # Machine-made text, checked against the recording as OCR is against the page.
            rec["transcript"] = "machine"
        return rec, True, tokens


def make_source(ctx):
    kind = ctx.kind
    if kind == "pdf":
        return PdfSource(ctx)
    if kind == "image":
        return FuncSource(ctx, parsers.read_image)
    if kind == "docx":
        return FuncSource(ctx, parsers.read_docx)
    if kind == "spreadsheet":
        return FuncSource(ctx, parsers.read_spreadsheet)
    if kind == "delimited":
        return FuncSource(ctx, parsers.read_delimited)
    if kind == "text":
        return FuncSource(ctx, parsers.read_plain_text)
    if kind in ("audio", "video"):
        return MediaSource(ctx)
    raise EngineError("UNSUPPORTED_TYPE", f"不支持的文件类型: .{ctx.ext or '（无扩展名）'}")


# ---------------------------------------------------------------- the run folder

def _write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


# The modules whose code makes a page record: a page cached by other code is made again.
_READER_MODULES = ("engine.py", "parsers.py", "page_records.py", "pdf_reader.py", "ocr_reader.py",
                   "office_readers.py", "text_reader.py", "textlayout.py", "wordml.py", "asr.py", "page_gate.py",
                   "office_inventory.py")
_READER_DIGEST = None


def reader_digest():
    """The SHA-256 of the code that reads a source into pages."""
    global _READER_DIGEST
    if _READER_DIGEST is None:
        import hashlib
        h = hashlib.sha256()
        here = os.path.dirname(os.path.abspath(__file__))
        for name in _READER_MODULES:
            try:
                with open(os.path.join(here, name), "rb") as f:
                    h.update(name.encode() + b"\0" + f.read() + b"\0")
            except OSError:
                h.update(name.encode() + b"\0missing\0")
        _READER_DIGEST = h.hexdigest()
    return _READER_DIGEST


def _file_digest(path):
    """The SHA-256 of a file the core handed the engine, or None without one."""
    if not path:
        return None
    import hashlib
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for piece in iter(lambda: f.read(1 << 20), b""):
                h.update(piece)
    except OSError:
        return None
    return h.hexdigest()


def _input_fingerprint(ctx):
    """What a cached page was made from: the input, the options, the layout rules, the reading
    code, what the core read of the input (its reading may change with the core) and, for pages
    that may be read by OCR, the languages tesseract has (a model installed since reads the page
    better)."""
    st = os.stat(ctx.input)
    stamp = {"input": ctx.input, "size": st.st_size, "mtime_ns": st.st_mtime_ns,
             "engine": ctx.engine, "dpi": ctx.dpi, "sheets": _file_digest(ctx.sheets_json),
             "decoded_text": _file_digest(ctx.decoded_text),
             "layout": textlayout.LAYOUT_VERSION, "reader": reader_digest()}
    if ctx.kind in ("pdf", "image"):
        stamp["ocr_languages"] = sorted(parsers.installed_ocr_languages())
    return stamp


def prepare_cache(ctx):
    """The page cache of the run folder; kept only for --resume of the same input."""
    cache = os.path.join(ctx.run_dir, "_cache")
    stamp_path = os.path.join(cache, "input.json")
    stamp = _input_fingerprint(ctx)
    keep = False
    if ctx.resume:
        try:
            with open(stamp_path, encoding="utf-8") as f:
                keep = jsonlimit.load(f) == stamp
        except (OSError, ValueError):
            keep = False
    if not keep:
        shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache, exist_ok=True)
    _write_atomic(stamp_path, json.dumps(stamp, ensure_ascii=False))
    return cache


def cached_page(cache, num):
    try:
        with open(os.path.join(cache, f"page-{num:04d}.json"), encoding="utf-8") as f:
            rec = jsonlimit.load(f)
        return rec if isinstance(rec, dict) and rec.get("page") == num else None
    except (OSError, ValueError):
        return None


def markdown_of(pages, title):
    out = [f"# {title}", ""]
    for p in pages:
        out.append(f"## 第 {p['page']} 页")
        out.append("")
        for b in p["blocks"]:
            md = b["content_markdown"] if b["content_markdown"] is not None else b["content_text"]
            if md:
                out.append(md)
                out.append("")
    return "\n".join(out)


def stem_of(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    stem = "".join("_" if c in '/\\:*?"<>|' or ord(c) < 32 else c for c in stem).strip().lstrip(".")
    return stem or "document"


def ocr_page_numbers(pages):
    return [p["page"] for p in pages if p.get("ocr")]


def repaired_pages(pages):
    """Pages whose text layer had to be repaired or replaced by the plain text layer."""
    return [p["page"] for p in pages if p.get("text_layer") == "repaired"]


def unextracted_pages(pages):
    """Pages whose content could not be extracted: stored with a note in place of their text."""
    return [p["page"] for p in pages if p.get("unextracted")]


def imageless_pages(pages):
    """Pages that kept their text without their page image."""
    return [p["page"] for p in pages if p.get("image_missing")]


def doubtful_pages(pages):
    """Pages whose text was decoded by an encoding the core chose with doubt."""
    return [p["page"] for p in pages if p.get("encoding_doubtful")]


def mark_doubtful_encoding(ctx, pages):
    """Every page of a text file whose encoding the core chose with doubt carries that label
    ("encoding_doubtful"), so that it is counted and put up for a check."""
    label = ctx.text_encoding or ""
    if not label.endswith(parsers.DOUBTFUL_MARK):
        return
    for p in pages:
        p["encoding_doubtful"] = label[:-len(parsers.DOUBTFUL_MARK)] or "?"


def unreadable_pages(pages):
    """Pages stored with text that failed the page gate, or read by OCR in a script no installed
    model reads."""
    return [p["page"] for p in pages if p.get("unreadable") or p.get("ocr_missing_model")]


def ocr_layer_pages(pages):
    """Pages of a scan whose text layer another tool's OCR drew over it invisibly (counted among
    the OCR pages too)."""
    return [p["page"] for p in pages if p.get("ocr_layer")]


def transcript_pages(pages):
    """Pages whose text a speech service transcribed."""
    return [p["page"] for p in pages if p.get("transcript") == "machine"]


def unread_causes(pages):
    """Why the unreadable pages could not be read, grouped: [{"cause", "pages", "layer",
    "model"?}] in the order first met; "cause" is the gate's (core.page_gate.CAUSES), or
    "script_without_model" for a page whose text passed but was read in a script no installed
    model reads; "layer" whether the text is a PDF's text layer; "model" the OCR model that would
    read the page's script, when it is not installed."""
    groups = {}
    for p in pages:
        if not (p.get("unreadable") or p.get("ocr_missing_model")):
            continue
        model = p.get("ocr_missing_model") or ""
        cause = p["unreadable"]["cause"] if p.get("unreadable") else "script_without_model"
        layer = bool(p.get("text_layer_cause")) and not p.get("ocr")
        key = (cause, model, layer)
        groups.setdefault(key, {"cause": cause, "pages": 0, "layer": layer, **({"model": model} if model else {})})
        groups[key]["pages"] += 1
    return list(groups.values())


def omitted(pages):
    """What the source holds that its pages do not (a Word file's comment, a workbook's cells past
    the carried grid), each with its page: [{"page", "part", "count", "detail"}]."""
    out = []
    for p in pages:
        for o in p.get("omitted") or []:
            if isinstance(o, dict) and isinstance(o.get("part"), str):
                out.append({"page": p["page"], "part": o["part"], "count": o.get("count") or 1,
                            "detail": o.get("detail") or ""})
    return out


def omitted_by_part(items):
    """The omitted parts summed by kind, in the order first met: [{"part", "count"}]."""
    counts = {}
    for o in items:
        counts[o["part"]] = counts.get(o["part"], 0) + o["count"]
    return [{"part": part, "count": n} for part, n in counts.items()]


def quality_counts(pages):
    """The counts of the quality check: every page a reader should look at, by why, and the
    parts of the source that were not stored."""
    return {"repaired_pages": len(repaired_pages(pages)), "ocr_pages": len(ocr_page_numbers(pages)),
            "unextracted_pages": len(unextracted_pages(pages)), "imageless_pages": len(imageless_pages(pages)),
            "doubtful_pages": len(doubtful_pages(pages)), "unreadable_pages": len(unreadable_pages(pages)),
            "transcript_pages": len(transcript_pages(pages)), "ocr_layer_pages": len(ocr_layer_pages(pages)),
            "unread_causes": unread_causes(pages), "left_out": omitted_by_part(omitted(pages))}


def write_outputs(ctx, pages, problems):
    md_name = stem_of(ctx.input) + ".md"
    _write_atomic(os.path.join(ctx.run_dir, md_name), markdown_of(pages, os.path.basename(ctx.input)))
    report = {
        # The selection is recorded only where it chose the pages (PDFs): ingest reads it to
        # know that the run holds some pages of the file, not all.
        "run_config": {"input": ctx.input, "engine": ctx.engine,
                       "pages": ctx.pages_sel if ctx.kind == "pdf" else None,
                       "resume": ctx.resume, "dpi": ctx.dpi},
        "source_kind": ctx.kind,
        "status": "partial" if problems else "done",
        "page_count": len(pages),
        "ocr_pages": sum(1 for p in pages if p.get("ocr")),
        "ocr_page_numbers": ocr_page_numbers(pages),
        "repaired_pages": repaired_pages(pages),
        "problem_pages": problems,
        "unextracted_pages": unextracted_pages(pages),
        "imageless_pages": imageless_pages(pages),
        "doubtful_pages": doubtful_pages(pages),
        "unreadable_pages": unreadable_pages(pages),
        "transcript_pages": transcript_pages(pages),
        "omitted": omitted(pages),
        "markdown": md_name,
    }
    if ctx.text_encoding:
        report["text_encoding"] = ctx.text_encoding
    if getattr(ctx, "inventory", None):
        report["inventory"] = ctx.inventory
    _write_atomic(os.path.join(ctx.run_dir, "qa_report.json"), json.dumps(report, ensure_ascii=False, indent=2))
    write_tool_outputs(ctx)
    lines = "".join(json.dumps(p, ensure_ascii=False) + "\n" for p in pages)
    _write_atomic(os.path.join(ctx.run_dir, "blocks.jsonl"), lines)


TOOL_OUTPUTS = "_tool_outputs.json"


def write_tool_outputs(ctx):
    """The tool outputs the store reads again, with the input's identity when they were made:
    {"size", "mtime_ns", "pdfinfo": base64, "layout": {page: base64}}; none without any."""
    import base64
    path = os.path.join(ctx.run_dir, TOOL_OUTPUTS)
    try:
        os.remove(path)
    except OSError:
        pass
    outputs = getattr(ctx, "tool_outputs", None) or {}
    if not outputs:
        return
    st = os.stat(ctx.input)
    doc = {"size": st.st_size, "mtime_ns": st.st_mtime_ns}
    if "pdfinfo" in outputs:
        doc["pdfinfo"] = base64.b64encode(outputs["pdfinfo"]).decode("ascii")
    doc["layout"] = {str(n): base64.b64encode(out).decode("ascii") for n, out in outputs.get("layout", {}).items()}
    _write_atomic(path, json.dumps(doc))


def _readable(rec):
    return bool(rec.get("image")) or any((b.get("content_text") or "").strip() for b in rec.get("blocks", []))


def make_pages(ctx, source, numbers, cached, cache):
    """The page records in order, each reported by page_started and page_done; a page from the
    cache is not made again. Answers (pages, numbers of the pages with problems)."""
    total = len(numbers)
    pages, problems = [], []
    for num in numbers:
        started = time.monotonic()
        emit(ctx, {"event": "page_started", "page": num, "total": total})
        rec = cached[num]
        tokens, ok, from_cache = 0, True, rec is not None
        if rec is None:
            rec, ok, tokens = source.make(num)
            # A page whose content or image could not be made is made again next time, when
            # what was missing may be set up.
            if ok and not rec.get("unextracted") and not rec.get("image_missing"):
                _write_atomic(os.path.join(cache, f"page-{num:04d}.json"), json.dumps(rec, ensure_ascii=False))
        if not ok:
            problems.append(num)
        pages.append(rec)
        done = {"event": "page_done", "page": num, "total": total, "total_tokens": tokens, "cached": from_cache}
        # A page's time only where it is its own: pages made in runs arrive together, and would
        # all but the first read 0.0 s.
        if source.times_pages and not from_cache:
            done["elapsed_ms"] = int((time.monotonic() - started) * 1000)
        emit(ctx, done)
        missing = rec.get("unextracted")
        if isinstance(missing, dict):
            emit(ctx, {"event": "content_unavailable", "page": num, "total": total,
                       "reason": missing.get("reason") or "", "setup": missing.get("setup") or "",
                       "cause": missing.get("cause") or ""})
    return pages, problems


def run_import(ctx):
    """The real import of one file; answers the exit code (0 or 1)."""
    if not os.path.isfile(ctx.input):
        raise EngineError("INPUT_MISSING", f"待解析文件不存在: {ctx.input}")
    os.makedirs(ctx.run_dir, exist_ok=True)
    try:
        os.remove(os.path.join(ctx.run_dir, "blocks.jsonl"))
    except FileNotFoundError:
        pass
    source = make_source(ctx)
    cache = prepare_cache(ctx)
    numbers = source.numbers()
    total = len(numbers)
    emit(ctx, {"event": "render_done", "total": total, "source_kind": ctx.kind})
    cached = {num: cached_page(cache, num) for num in numbers}
    if isinstance(source, PdfSource):
        source.start([num for num in numbers if cached[num] is None])
    try:
        pages, problems = make_pages(ctx, source, numbers, cached, cache)
    finally:
        if isinstance(source, PdfSource):
            source.close()
    ocr_pages = sum(1 for p in pages if p.get("ocr"))
    if ocr_pages:
        emit(ctx, {"event": "local_ocr_done", "pages_processed": ocr_pages})
    if ctx.kind == "pdf" and len(problems) == len(pages) and not any(_readable(p) for p in pages):
        # Not one page gave text or an image: the file is damaged, not merely hard to read.
        line = ctx.tool_errors[0] if ctx.tool_errors else "pdftotext: no page could be read"
        raise parsers.unreadable("PDF_UNREADABLE", line)
    mark_doubtful_encoding(ctx, pages)
    # Running heads, feet, page numbers and notes that go on from page to page are known from
    # the pages together.
    page_body.settle_document(pages)
    # Whichever reader made them, every page is judged by the text it will be stored with.
    page_gate.mark_pages(pages)
    write_outputs(ctx, pages, problems)
    emit(ctx, {"event": "qa_completed", "status": "partial" if problems else "done", "total": total,
               **quality_counts(pages)})
    if problems:
        sys.stderr.write(f"部分页面未能完整解析: {problems}\n")
        return 1
    return 0


# ---------------------------------------------------------------- the test hook

def load_hook(input_path):
    raw = os.environ.get(HOOK_ENV, "").strip()
    if not raw:
        return None
    if not raw.startswith("{"):
        with open(raw, encoding="utf-8") as f:
            raw = f.read()
    doc = jsonlimit.loads(raw)
    if isinstance(doc, dict) and isinstance(doc.get("by_input"), dict):
        table = doc["by_input"]
        return table.get(os.path.basename(input_path), table.get("*"))
    return doc


def stub_outputs(ctx, garbage=False, page_fields=None):
    os.makedirs(ctx.run_dir, exist_ok=True)
    if garbage:
        _write_atomic(os.path.join(ctx.run_dir, "blocks.jsonl"), "{not json\n")
        return
    rec = parsers.page(1, [parsers.block(1, f"脚本化引擎输出：{os.path.basename(ctx.input)}")])
    if isinstance(page_fields, dict):
        rec.update(page_fields)
    write_outputs(ctx, [rec], [])


def run_hook(script, ctx, argv, config):
    """Runs a scripted engine; answers the exit code, or None to go on with the real import."""
    for step in script.get("steps", []):
        if "sleep_ms" in step:
            time.sleep(step["sleep_ms"] / 1000.0)
        elif "event" in step:
            emit(True, step["event"])
        elif "stdout" in step:
            sys.stdout.write(str(step["stdout"]) + "\n")
            sys.stdout.flush()
        elif "stdout_hex" in step:
            sys.stdout.flush()
            sys.stdout.buffer.write(bytes.fromhex(step["stdout_hex"]) + b"\n")
            sys.stdout.buffer.flush()
        elif "stderr" in step:
            for _ in range(int(step.get("repeat", 1))):
                sys.stderr.write(str(step["stderr"]) + "\n")
            sys.stderr.flush()
        elif "stderr_flood" in step:
            left = int(step["stderr_flood"])
            piece = "x" * 65535 + "\n"
            while left > 0:
                sys.stderr.write(piece[:left])
                left -= len(piece)
            sys.stderr.flush()
        elif "write_blocks" in step:
            mode = step["write_blocks"]
            if mode == "real":
                run_import(ctx)
            else:
                stub_outputs(ctx, garbage=(mode == "garbage"), page_fields=step.get("page_fields"))
        elif "dump_run" in step:
            with open(step["dump_run"], "w", encoding="utf-8") as f:
                json.dump({"argv": argv, "config": config, "cwd": os.getcwd(),
                           "edition": os.environ.get("PM_EDITION")}, f, ensure_ascii=False)
        elif "exit" in step:
            return int(step["exit"])
        elif step.get("kill"):
            sys.stdout.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        elif step.get("hang"):
            while True:
                time.sleep(3600)
        elif "run_tool" in step:
            parsers.run_tool([str(a) for a in step["run_tool"]], timeout=None)
    if script.get("continue"):
        return None
    return int(script.get("exit", 0))


# ---------------------------------------------------------------- entry

def main(engine, argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    args = parse_args(argv)
    config = read_config(args)
    ctx = Ctx(args, config, engine)
    try:
        script = load_hook(ctx.input)
    except (OSError, ValueError) as e:
        sys.stderr.write(f"测试脚本无效: {e}\n")
        return 3
    try:
        if script is not None:
            code = run_hook(script, ctx, argv, config)
            if code is not None:
                return code
        return run_import(ctx)
    except EngineError as e:
        emit(ctx, {"event": "error", "code": e.code, "error_category": e.category or e.code, "message": e.message})
        sys.stderr.write(e.message + "\n")
        return e.exit_code
    except Exception as e:  # the last line of stderr stays a short sentence
        import traceback
        traceback.print_exc()
        emit(ctx, {"event": "error", "code": "ENGINE_CRASH", "error_category": "ENGINE_CRASH", "message": str(e)})
        sys.stderr.write(f"解析引擎内部错误: {e}\n")
        return 3


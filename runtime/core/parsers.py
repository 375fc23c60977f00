"""Turning one source file into pages of text blocks, for the import engines: the kind of a
source by its extension, the reader of each kind, and the pages of a text file.

The readers live by what they read, each a module of its own: core/pdf_reader.py (PDF),
core/ocr_reader.py (OCR and image files), core/office_readers.py (Word documents, workbooks and
delimited files), core/text_reader.py (decoded text, its paragraphs and its pages); the records they make
and the failures they raise are core/page_records.py's, the tools they run core/tool_bounds.py's.
Every name the engines and their tests use stays importable from here.
"""

# The tool runner (bounds, budget, runs): every name of it stays importable from here.
from core.tool_bounds import (  # noqa: F401
    TOOL_MEMORY_BYTES, PAGE_SECONDS, PAGE_SECONDS_ENV, page_seconds, ToolOverLimit, _WRAPPERS,
    _wrapper, _STILL_OURS, bounded, TOOL_SLOTS_ENV, SLOT_POLL_FIRST, SLOT_POLL_MAX, _slot_paths,
    TOOL_LANES_FILE, TOOL_WAITING_FILE, budget_share, tool_slot, spare_slot, with_slot, _OUT_OF_MEMORY_SIGNALS,
    out_of_memory,
    _KNOWN_OUTPUTS, _output_key, remember_output, forget_outputs, run_tool, run_paged)
from core.page_records import (  # noqa: F401
    PAGE_CHARS, TABLE_ROWS_PER_BLOCK, MAX_XML_BYTES, EngineError, FILE_UNREADABLE, tool_line, PDF_ENCRYPTED,
    unreadable, block, PLACEHOLDER, placeholder, page, have, numbered, OCR_SETUP, UNREAD_CAUSES, unextracted,
    TOO_LARGE_REASON, TOO_LARGE_SETUP, TOO_LARGE_NOTE, too_large_page, NO_TEXT_NO_IMAGE, Pager)
from core.ocr_reader import (  # noqa: F401
    image_size, installed_ocr_languages, SCRIPT_MODELS, missing_model, ocr_languages, read_in_script,
    read_in_languages, reread_doubtful_lines, detect_orientation, ocr_layout, tesseract_tsv, ocr_found_fields,
    read_image)
from core.pdf_reader import (  # noqa: F401
    pdfinfo_args, TITLE_PAGES, pdf_layout_args, pdf_page_count, NOTE_WORDS, pdf_notes, note_blocks, count_notes,
    MAX_PAGE_PIXELS, pdf_ranges, _split_bbox_pages, read_pgm, pdf_rules, read_pdf_pages, TextLayer,
    PLAIN_TEXT_LAYER, pdf_text_layer, BLANK_OVERVIEW, IMAGE_MISSING, read_pdf_page)
from core.office_readers import (  # noqa: F401
    read_docx, sheets_to_pages, read_spreadsheet, read_delimited)
from core.text_reader import (  # noqa: F401
    read_decoded_text, DOUBTFUL_MARK, text_blocks, read_plain_text, add_long)

IMAGE_EXTS = {"png", "jpg", "jpeg", "webp", "tif", "tiff"}
AUDIO_EXTS = {"mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "amr", "wma"}
VIDEO_EXTS = {"mp4", "mov", "mkv", "avi", "webm", "m4v"}
SHEET_EXTS = {"xlsx", "xlsm", "xls", "xlsb", "ods"}
TEXT_EXTS = {"txt", "md", "markdown", "json", "log"}


def source_kind(ext):
    if ext == "pdf":
        return "pdf"
    if ext in IMAGE_EXTS:
        return "image"
    if ext == "docx":
        return "docx"
    if ext in SHEET_EXTS:
        return "spreadsheet"
    if ext in ("csv", "tsv"):
        return "delimited"
    if ext in TEXT_EXTS:
        return "text"
    if ext in AUDIO_EXTS:
        return "audio"
    if ext in VIDEO_EXTS:
        return "video"
    return "unknown"

"""Documents made at test time from text Debian installs, with the faults real producers leave in
them, for the tests of the page gate and of what the import reads of a page (and for
bench/import_corpus.py):
- a PDF whose text is drawn with a bitmap Type 3 font without a map to text, its codes those of
  Windows-1251, as TeX's bitmap fonts left the Russian manual TeX Live installs (pdftotext reads
  it as Latin-1 letters: "Ýòî íóæíî çíàòü");
- a scan of Russian text (a page image), and a multi-page TIFF of scanned pages;
- a PDF that tesseract made over a page image: the image with its recognised text drawn
  invisibly over it (an OCR "sandwich"), over a page of Chinese;
- a PDF with a sticky note, a free-text note and a filled form field.
The Russian text is that of a man page Debian installs; the Chinese text that of a Chinese man
page.
"""

import gzip
import os
import re
import shutil
import subprocess
import zlib

# A font with Cyrillic, Greek and CJK letters that the project's packages install.
NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
RU_MAN = "/usr/share/man/ru/man1/apropos.1.gz"
ZH_MAN = "/usr/share/man/zh_CN/man1/apropos.1.gz"


def _run(args, timeout=120, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, check=True, **kw)


def missing_tools(*tools):
    """The tools among `tools` that are not installed, and the files the fixtures read that are
    not there."""
    out = [t for t in tools if shutil.which(t) is None]
    return out + [p for p in (NOTO_CJK, RU_MAN, ZH_MAN) if not os.path.isfile(p)]


def man_lines(path, count, width=34):
    """`count` lines of about `width` characters of a man page's running text (roff requests and
    font escapes left out), whole words each."""
    with gzip.open(path, "rt", encoding="utf-8") as f:
        raw = f.read()
    words = []
    for line in raw.splitlines():
        if line.startswith((".", "'", '\\"')):
            continue
        line = re.sub(r"\\f[BIRP]|\\\||\\&|\\e", "", line).replace("\\-", "-")
        words.extend(w for w in line.split() if re.fullmatch(r"[^\W\d_]+[,.;:]?", w))
    lines, cur = [], ""
    for w in words:
        if cur and len(cur) + 1 + len(w) > width:
            lines.append(cur)
            cur = w
            if len(lines) == count:
                break
        else:
            cur = f"{cur} {w}" if cur else w
    return lines[:count]


def cjk_lines(path, count, width=18):
    """`count` lines of `width` characters of a CJK man page's running text (lines of CJK text
    only, roff escapes and Latin words left out), cut where the width falls."""
    with gzip.open(path, "rt", encoding="utf-8") as f:
        raw = f.read()
    text = ""
    for line in raw.splitlines():
        if line.startswith((".", "'", '\\"')):
            continue
        line = re.sub(r"\\f[BIRP]|\\\||\\&|\\e|\\-", "", line)
        line = "".join(c for c in line if ord(c) > 0x2E80)
        text += line
    return [text[i:i + width] for i in range(0, min(len(text), count * width), width)]


class Pdf:
    """A small PDF writer: objects added in order, pages with their own resources."""

    def __init__(self):
        self.objs = [None, None]  # 1: catalog, 2: pages
        self.pages = []
        self.catalog_extra = ""

    def add(self, body, stream=None):
        self.objs.append((body, stream) if stream is not None else body)
        return len(self.objs)

    def page(self, content, resources="", media=(400, 300), extra=""):
        data = zlib.compress(content, 9)
        stream = self.add(f"<< /Length {len(data)} /Filter /FlateDecode >>", data)
        ref = self.add(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {media[0]} {media[1]}] "
                       f"/Resources << {resources} >> /Contents {stream} 0 R {extra}>>")
        self.pages.append(ref)
        return ref

    def bytes(self):
        self.objs[0] = f"<< /Type /Catalog /Pages 2 0 R {self.catalog_extra}>>"
        self.objs[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in self.pages)}] /Count {len(self.pages)} >>"
        out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for i, o in enumerate(self.objs):
            offsets.append(len(out))
            if isinstance(o, tuple):
                out += f"{i + 1} 0 obj\n{o[0]}\nstream\n".encode() + o[1] + b"\nendstream\nendobj\n"
            else:
                out += f"{i + 1} 0 obj\n{o}\nendobj\n".encode("latin-1")
        xref = len(out)
        out += f"xref\n0 {len(self.objs) + 1}\n0000000000 65535 f \n".encode()
        out += b"".join(f"{off:010d} 00000 n \n".encode() for off in offsets)
        out += f"trailer\n<< /Size {len(self.objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
        return bytes(out)


def _glyph_bitmaps(chars, folder, size=100):
    """{char: (width, height, packed rows)} of each character set in the Noto CJK font at `size`
    pixels to the em, one ImageMagick run for all of them (PBM, 1 = ink)."""
    chars = [c for c in chars if not c.isspace()]
    args = ["convert", "-font", NOTO_CJK, "-pointsize", str(size)]
    for c in chars:
        # label: reads "@", "%" and "\" specially.
        args.append("label:" + ("\\" + c if c in "@%\\" else c))
    args += ["+adjoin", os.path.join(folder, "glyph-%03d.pbm")]
    _run(args)
    out = {}
    for i, c in enumerate(chars):
        with open(os.path.join(folder, f"glyph-{i:03d}.pbm"), "rb") as f:
            data = f.read()
        m = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", data)
        w, h = int(m.group(1)), int(m.group(2))
        out[c] = (w, h, data[m.end():m.end() + ((w + 7) // 8) * h])
    return out


def type3_pdf(path, lines, folder, encoding="cp1251", point=14):
    """A one-page PDF of `lines` drawn with a bitmap Type 3 font whose codes are those of
    `encoding`, its glyphs named /a<code> and no map to text (no ToUnicode, no glyph names of
    letters), as TeX's bitmap fonts are; answers the path."""
    chars = sorted({c for line in lines for c in line})
    bitmaps = _glyph_bitmaps(chars, folder)
    pdf = Pdf()
    procs, widths = {}, {}
    for c in chars:
        code = c.encode(encoding)[0]
        if c not in bitmaps:  # a space: advance only
            procs[code] = pdf.add("<< /Length 14 >>", b"300 0 d0\n     ")
            widths[code] = 300
            continue
        w, h, rows = bitmaps[c]
        # 100 pixels to the em: 10 units of the glyph space a pixel; the label's bottom a quarter
        # em below the baseline.
        gw, gh, low = w * 10, h * 10, 280
        body = (f"{gw} 0 0 {-low} {gw} {gh - low} d1\nq {gw} 0 0 {gh} 0 {-low} cm\n"
                f"BI /IM true /W {w} /H {h} /BPC 1 /D [1 0] /F /AHx ID\n").encode() + rows.hex().encode() + b">\nEI Q\n"
        procs[code] = pdf.add(f"<< /Length {len(body)} >>", body)
        widths[code] = gw
    first, last = min(procs), max(procs)
    diffs = " ".join(f"{code} /a{code}" for code in sorted(procs))
    charprocs = pdf.add("<< " + " ".join(f"/a{code} {ref} 0 R" for code, ref in sorted(procs.items())) + " >>")
    font = pdf.add(f"<< /Type /Font /Subtype /Type3 /FontBBox [0 -300 2000 1200] /FontMatrix [0.001 0 0 0.001 0 0] "
                   f"/CharProcs {charprocs} 0 R /Encoding << /Type /Encoding /Differences [{diffs}] >> "
                   f"/FirstChar {first} /LastChar {last} "
                   f"/Widths [{' '.join(str(widths.get(c, 0)) for c in range(first, last + 1))}] /Resources << >> >>")
    height = 60 + len(lines) * point * 1.6
    content = [f"BT /T3 {point} Tf {point * 1.6:.1f} TL 36 {height - 40:.1f} Td".encode()]
    for line in lines:
        data = line.encode(encoding)
        escaped = data.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        content.append(b"(" + escaped + b") Tj T*")
    content.append(b"ET")
    pdf.page(b"\n".join(content), f"/Font << /T3 {font} 0 R >>", media=(36 * 2 + point * 0.62 * max(map(len, lines)), height))
    with open(path, "wb") as f:
        f.write(pdf.bytes())
    return path


def text_image(path, lines, point=28, density=200, rotate=0):
    """A scan of `lines`: set in the Noto CJK font on white at `density` pixels an inch, gray,
    turned by `rotate` degrees; answers the path."""
    args = ["convert", "-units", "PixelsPerInch", "-density", str(density), "-font", NOTO_CJK, "-pointsize", str(point), "-background", "white",
            "-fill", "black", "label:" + "\n".join(l.replace("\\", "\\\\").replace("%", "%%") for l in lines),
            "-bordercolor", "white", "-border", "60x60"]
    if rotate:
        args += ["-rotate", str(rotate)]
    args += ["-colorspace", "Gray", "-depth", "8", path]
    _run(args)
    return path


def multipage_tiff(path, images):
    """A multi-page TIFF of the images, one page each (an archive scanner's delivery)."""
    _run(["convert", *images, "-compress", "lzw", path])
    return path


def tesseract_pdf(image, langs, out_base):
    """The PDF tesseract makes of a scan: the image with its reading drawn invisibly over it;
    answers the path."""
    _run(["tesseract", image, out_base, "-l", langs, "pdf"], timeout=300,
         env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return out_base + ".pdf"


def pdf_string(text):
    """A PDF text string: UTF-16BE with its byte-order mark, as hexadecimal."""
    return "<FEFF" + text.encode("utf-16-be").hex().upper() + ">"


def annotated_pdf(path, body, note, free_text, field_name, field_value):
    """A one-page PDF of `body` (Helvetica) with a sticky note (`note`), a free-text annotation
    (`free_text`) and a filled text field (`field_name` = `field_value`); answers the path."""
    pdf = Pdf()
    font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    sticky = pdf.add(f"<< /Type /Annot /Subtype /Text /Rect [300 250 320 270] /Contents {pdf_string(note)} "
                     f"/T {pdf_string('Reviewer')} /Open false >>")
    free = pdf.add(f"<< /Type /Annot /Subtype /FreeText /Rect [40 40 360 70] /Contents {pdf_string(free_text)} "
                   f"/DA (/Helv 10 Tf 0 g) >>")
    field = pdf.add(f"<< /Type /Annot /Subtype /Widget /FT /Tx /T {pdf_string(field_name)} /V {pdf_string(field_value)} "
                    f"/Rect [40 90 360 110] /F 4 >>")
    lines = [b"BT /F1 12 Tf 40 260 Td 14 TL"]
    for line in body:
        lines.append(b"(" + line.encode("cp1252").replace(b"(", b"\\(").replace(b")", b"\\)") + b") Tj T*")
    lines.append(b"ET")
    pdf.page(b"\n".join(lines), f"/Font << /F1 {font} 0 R >>", extra=f"/Annots [{sticky} 0 R {free} 0 R {field} 0 R] ")
    pdf.catalog_extra = f"/AcroForm << /Fields [{field} 0 R] >> "
    with open(path, "wb") as f:
        f.write(pdf.bytes())
    return path

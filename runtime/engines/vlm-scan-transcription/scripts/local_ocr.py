"""Local OCR of one region of a page image.

  local_ocr.py --image ABS --crop x1,y1,x2,y2 --rotation R --direction ltr|vertical_rl --engine E

The crop gives the two corners x1,y1,x2,y2 as fractions of the image's width and height (values
outside 0..1 are clamped to the image). The region is cut and turned upright with ImageMagick
and read by tesseract in the languages of its script (the whole page's, as orientation
detection tells it, unless the region's characters show the other CJK script: kana make it
Japanese), with English, and for "vertical_rl" the vertical Chinese model when it is installed.
Every engine value is read with tesseract. A region of one colour holds nothing to read and is
answered at once, without tesseract. The page's script is kept per page image (its path, size
and time of change) in a folder of the user's own under the system's temporary folder, so only
the first region of a page waits for the detection; the folder keeps the pages asked about most
recently (PAGE_SCRIPTS_KEPT of them, none unused for PAGE_SCRIPT_DAYS). The answer
is always one JSON object on standard output: {"ok", "engine", "text", "mean_confidence",
"char_count", "error"}; failures are reported inside it. Nothing is read from standard input,
nothing is written to the database, and no network is used.
"""

import argparse
import hashlib
import json
import os
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))

from core import parsers  # noqa: E402


def answer(ok, text="", confidence=0.0, error=None, engine="tesseract", kind=None, detail=""):
    """The one reply. A failure carries its kind (not_installed, image_missing, crop_invalid,
    no_crop_tool, crop_failed, failed) and the system's own text as its detail, besides its text."""
    out = {"ok": ok, "engine": engine, "text": text, "mean_confidence": confidence, "char_count": len("".join(text.split())), "error": error}
    if not ok:
        out["error_kind"], out["error_detail"] = kind or "failed", detail
    return out


def crop_box(crop, size):
    values = [float(v) for v in crop.split(",")]
    if len(values) != 4 or any(v != v for v in values):
        raise ValueError("crop needs four numbers")
    w, h = size
    if w <= 0 or h <= 0:
        raise ValueError("unknown image size")
    fx = sorted(min(1.0, max(0.0, v)) for v in (values[0], values[2]))
    fy = sorted(min(1.0, max(0.0, v)) for v in (values[1], values[3]))
    x1, x2 = fx[0] * w, fx[1] * w
    y1, y2 = fy[0] * h, fy[1] * h
    if x2 - x1 < 1 or y2 - y1 < 1:
        raise ValueError("empty region")
    return int(x1), int(y1), int(round(x2 - x1)), int(round(y2 - y1))


def _script_folder():
    """The folder of kept page scripts, made owner-only; None when it is not the user's own."""
    folder = os.path.join(tempfile.gettempdir(), f"vantrel-page-script-{os.getuid()}")
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    except OSError:
        return None
    try:
        st = os.lstat(folder)
    except OSError:
        return None
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o077:
        return None
    return folder


# The folder of page scripts keeps at most this many; past it the least recently used go, a
# quarter at once, so that files are removed only once every few hundred new pages.
PAGE_SCRIPTS_KEPT = 1024
# A page script unused this long is removed; the folder is looked over for them once a day.
PAGE_SCRIPT_DAYS = 30
_DAY = 86400
# A half-written file younger than this may still be another reader's, so it is left alone.
_WRITING_SECONDS = 600
_HEX = frozenset("0123456789abcdef")


def _is_script_name(name):
    return len(name) == 64 and _HEX.issuperset(name)


def _swept_within(stamp, seconds, now):
    try:
        return now - os.lstat(stamp).st_mtime < seconds
    except OSError:
        return False


def _mark_swept(stamp):
    try:
        fd = os.open(stamp, os.O_WRONLY | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0), 0o600)
    except OSError:
        return
    try:
        os.utime(fd)
    except (OSError, NotImplementedError):
        pass
    finally:
        os.close(fd)


def sweep_scripts(folder, keep=(), most=None, days=None, now=None):
    """Keeps the folder of page scripts in its bound. Its names are read (about a millisecond for
    a full folder); only when they are more than `most`, or the last look is a day old, are the
    files' times read and removed: those unused for `days`, then the least recently used past
    `most` (down to three quarters of it), never one named in `keep`; and half-written files a
    stopped reader left. A link is removed as a name, never followed; anything else in the folder
    is left. Answers the names removed."""
    most = PAGE_SCRIPTS_KEPT if most is None else most
    days = PAGE_SCRIPT_DAYS if days is None else days
    now = time.time() if now is None else now
    try:
        with os.scandir(folder) as it:
            entries = [e for e in it if _is_script_name(e.name) or e.name.startswith(".kept-")]
    except OSError:
        return []
    stamp = os.path.join(folder, ".swept")
    if len(entries) <= most and _swept_within(stamp, _DAY, now):
        return []
    removed, kept, held = [], [], 0
    for e in entries:
        try:
            st = e.stat(follow_symlinks=False)
        except OSError:
            continue
        if stat.S_ISLNK(st.st_mode):
            removed.append(e.name)
        elif not stat.S_ISREG(st.st_mode):
            continue
        elif e.name in keep:
            held += 1
        elif not _is_script_name(e.name):
            if now - st.st_mtime > _WRITING_SECONDS:
                removed.append(e.name)
        elif now - st.st_mtime > days * _DAY:
            removed.append(e.name)
        else:
            kept.append((st.st_mtime, e.name))
    if len(kept) + held > most:
        kept.sort()
        removed.extend(name for _, name in kept[:len(kept) - max(0, most * 3 // 4 - held)])
    for name in removed:
        try:
            os.unlink(os.path.join(folder, name))
        except OSError:
            pass
    _mark_swept(stamp)
    return removed


def _script_key(page_image):
    """The name under which a page image's script is kept: its path and what tells a changed
    file (device, inode, size, time of change); None when the file cannot be read."""
    try:
        st = os.stat(page_image)
    except OSError:
        return None
    ident = "\0".join(map(str, (os.path.realpath(page_image), st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)))
    return hashlib.sha256(ident.encode("utf-8", "surrogatepass")).hexdigest()


def page_script(page_image):
    """The script orientation detection names for the whole page (parsers.detect_orientation),
    or None; read from the kept answer when the same file was asked before."""
    key, folder = _script_key(page_image), _script_folder()
    path = os.path.join(folder, key) if key and folder else None
    if path:
        try:
            fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
            with os.fdopen(fd, "r", encoding="utf-8") as f:
                kept = json.load(f)
                if isinstance(kept, dict) and "script" in kept and (kept["script"] is None or isinstance(kept["script"], str)):
                    # Used now: the sweep removes the least recently used first.
                    try:
                        os.utime(f.fileno())
                    except (OSError, NotImplementedError):
                        pass
                    return kept["script"]
        except (OSError, ValueError):
            pass
    script = parsers.detect_orientation(page_image)[1]
    if path:
        try:
            fd, tmp = tempfile.mkstemp(dir=folder, prefix=".kept-")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump({"script": script}, f)
            os.replace(tmp, path)
        except OSError:
            pass
        else:
            # A new file follows a detection (a tesseract run); reading the folder beside it is cheap.
            sweep_scripts(folder, keep=(key,))
    return script


def languages(page_image):
    """The tesseract languages of the page's script, which orientation detection tells from the
    whole page (a region is too small for it; only asked when the Japanese model is there to
    choose); the region's own characters may still turn the choice (parsers.read_in_script)."""
    script = None
    if "jpn" in parsers.installed_ocr_languages():
        script = page_script(page_image)
    return parsers.ocr_languages(script) or "eng"


def read_tsv(path, psm, langs, vertical=False):
    """The region's text and mean confidence; for vertical text the vertical Chinese model is
    read first when it is installed."""
    prefix = "chi_sim_vert+" if vertical and "chi_sim_vert" in parsers.installed_ocr_languages() else ""
    errors = []
    try:
        tsv = parsers.read_in_script(lambda l: parsers.tesseract_tsv(path, prefix + l, errors, ["--psm", str(psm)]), langs)
    except parsers.ToolOverLimit as e:
        raise RuntimeError(str(e)) from None
    if tsv is None:
        raise RuntimeError(errors[0] if errors else "tesseract failed")
    lines, confs = {}, []
    for row in tsv.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) < 12 or not cols[11].strip():
            continue
        try:
            conf = float(cols[10])
        except ValueError:
            continue
        if conf < 0:
            continue
        confs.append(conf)
        lines.setdefault((cols[2], cols[3], cols[4]), []).append(cols[11].strip())
    text_lines = []
    for words in lines.values():
        line = ""
        for w in words:
            if line and line[-1].isascii() and line[-1].isalnum() and w[0].isascii() and w[0].isalnum():
                line += " "
            line += w
        text_lines.append(line)
    return "\n".join(text_lines), (sum(confs) / len(confs) / 100.0) if confs else 0.0


def main(argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("--image", required=True)
    p.add_argument("--crop", default="0,0,1,1")
    p.add_argument("--rotation", type=int, default=0)
    p.add_argument("--direction", default="ltr")
    p.add_argument("--engine", default="auto")
    args = p.parse_args(argv)
    if not shutil.which("tesseract"):
        return answer(False, error="本机未安装离线 OCR（tesseract）", engine="none", kind="not_installed")
    if not os.path.isfile(args.image):
        return answer(False, error=f"图像不存在: {args.image}", kind="image_missing", detail=args.image)
    size = parsers.image_size(args.image)
    try:
        x, y, w, h = crop_box(args.crop, size)
    except ValueError as e:
        return answer(False, error=f"框选区域无效: {e}", kind="crop_invalid", detail=str(e))
    psm = 5 if args.direction == "vertical_rl" else 6
    whole = (x, y, w, h) == (0, 0, size[0], size[1])
    cut = not whole or args.rotation % 360
    if cut and not shutil.which("convert"):
        return answer(False, error="本机未安装 ImageMagick，无法裁剪图像区域", kind="no_crop_tool")
    with tempfile.TemporaryDirectory() as tmp:
        target = args.image
        if cut:
            target = os.path.join(tmp, "region.png")
            # The same run tells the least and the greatest value of any channel of the region.
            code, out, err = parsers.run_tool(["convert", args.image, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                                               "-rotate", str(args.rotation), "-write", target,
                                               "-format", "%[min] %[max]\n", "info:"])
            if code != 0:
                return answer(False, error="裁剪图像失败: " + " ".join(err.split())[:200], kind="crop_failed",
                              detail=" ".join(err.split())[:200])
            if args.rotation % 90 == 0 and _one_colour(out):
                # Nothing on it to read: tesseract finds no word in a region of one colour.
                return answer(True, "", 0.0)
        try:
            text, confidence = read_tsv(target, psm, languages(args.image), args.direction == "vertical_rl")
        except (OSError, RuntimeError) as e:
            return answer(False, error=f"本机 OCR 失败: {e}", kind="failed", detail=str(e))
    return answer(True, text, confidence)


def _one_colour(report):
    """Whether ImageMagick's "min max" line tells a region whose every channel of every pixel
    holds one value (white, black or one gray)."""
    values = report.decode("ascii", "replace").split()
    return len(values) == 2 and values[0] == values[1]


if __name__ == "__main__":
    sys.stdout.write(json.dumps(main(), ensure_ascii=False) + "\n")

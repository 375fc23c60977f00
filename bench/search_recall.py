#!/usr/bin/env python3
"""Recall of the evidence search for text as a person types it, on real documents: PDFs in
Korean, Russian (Cyrillic), Greek and Vietnamese that Debian installs with texlive-lang-* (their
text layer as pdftotext reads it, hard line breaks and line-end hyphens included) and plain-text
files with hard wraps (the licences in /usr/share/common-licenses).

    python3 bench/search_recall.py [--before RUNTIME_DIR] [--per-language 4] [--queries 300]

Each paragraph of a page (lines up to a blank line) is one block of one project. Two kinds of
query are drawn from the blocks, with a fixed seed:
  wrap    the last word of a line and the first word of the next, typed as one phrase with a
          space ("\\"word1 word2\\""), in lower case and composed (NFC), as a keyboard types it;
  hyphen  a word hyphenated at a line end, typed whole without the hyphen ("readable").
A query is found when its block is among the hits of the lexical search (mode "exact", no
limit). The figures are printed per corpus and kind, for this tree's stand-in search and, with
--before, for another tree's (e.g. a checkout of the main branch: `git archive main | tar -x -C
DIR`), each on a database made with its own schema.
"""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
OWN_RUNTIME = os.path.join(os.path.dirname(HERE), "runtime")
CASE = "case_recall"

LANGUAGES = {
    "korean": ("texlive-lang-korean", lambda c: 0xAC00 <= c <= 0xD7A3 or 0x1100 <= c <= 0x11FF, 0.3),
    "cyrillic": ("texlive-lang-cyrillic", lambda c: 0x0400 <= c <= 0x04FF, 0.3),
    "greek": ("texlive-lang-greek", lambda c: 0x0370 <= c <= 0x03FF or 0x1F00 <= c <= 0x1FFF, 0.3),
    # Vietnamese is mostly plain Latin letters: a share of its own letters marks it.
    "vietnamese": ("texlive-lang-other", lambda c: c in _VIETNAMESE, 0.08),
}
_VIETNAMESE = {ord(ch) for ch in "ăâđêôơưĂÂĐÊÔƠƯạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹ"} | {0x0303, 0x0309, 0x0323,
                                                                                            0x031B, 0x0306}
PLAIN = ["GPL-3", "GPL-2", "LGPL-2.1", "LGPL-3", "Apache-2.0", "MPL-2.0", "Artistic", "GFDL-1.3", "CC0-1.0"]


def pdfs_of(package):
    try:
        out = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return []
    paths = sorted(p for p in out.splitlines() if p.endswith(".pdf") and os.path.isfile(p))
    # A "-print" edition is the same text as the screen one beside it.
    return [p for p in paths if not (p.endswith("-print.pdf") and p[:-10] + ".pdf" in paths)]


def pdf_text(path):
    try:
        # In content order, as the page holds it: line-end hyphens kept (the default reading order
        # joins hyphenated words itself).
        return subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", path, "-"], capture_output=True, timeout=120,
                              check=True).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.SubprocessError):
        return ""


def script_share(text, in_script):
    letters = [ord(c) for c in text if c.isalpha()]
    return sum(1 for c in letters if in_script(c)) / len(letters) if letters else 0.0


def paragraphs(text):
    """Blocks: runs of non-blank lines, pages (form feeds) apart; only those of two or more lines."""
    out = []
    for page in text.split("\f"):
        for para in re.split(r"\n[ \t]*\n", page):
            lines = [l for l in para.split("\n") if l.strip()]
            if len(lines) >= 2 and sum(len(l) for l in lines) <= 4000:
                out.append("\n".join(lines))
    return out


def corpora(per_language):
    found = {}
    for name, (package, in_script, share) in LANGUAGES.items():
        picked = []
        for path in pdfs_of(package):
            text = pdf_text(path)
            if len(text) > 2000 and script_share(text, in_script) >= share:
                picked.append((os.path.basename(path), text))
            if len(picked) == per_language:
                break
        found[name] = picked
    plain = []
    for name in PLAIN:
        path = os.path.join("/usr/share/common-licenses", name)
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                plain.append((name, f.read()))
    found["plain"] = plain
    return found


def _is_word_char(ch):
    return unicodedata.category(ch)[0] in "LMN"


def _edge_word(line, at_end):
    s = line.rstrip() if at_end else line.lstrip()
    chars = list(reversed(s)) if at_end else list(s)
    word = []
    for ch in chars:
        if not _is_word_char(ch):
            break
        word.append(ch)
    w = "".join(reversed(word) if at_end else word)
    return w if any(c.isalpha() for c in w) else ""


def typed(text):
    return unicodedata.normalize("NFC", text).lower()


def queries(blocks, rng, cap):
    """(kind, query, block index) of each kind, at most `cap` of each, drawn with `rng`."""
    wraps, hyphens = [], []
    for bi, block in enumerate(blocks):
        lines = block.split("\n")
        for a, b in zip(lines, lines[1:]):
            head = b.lstrip()
            if a.rstrip().endswith(("-", "\u2010", "\u00ad")) and head[:1].isalpha():
                stem = _edge_word(a.rstrip()[:-1], True)
                tail = _edge_word(b, False)
                if stem and tail and stem[-1].isalpha():
                    hyphens.append(("hyphen", typed(stem + tail), bi))
                continue
            if a.rstrip()[-1:] in ("-", "\u2010", "\u00ad"):
                continue
            w1, w2 = _edge_word(a, True), _edge_word(b, False)
            if w1 and w2 and not a.rstrip().endswith(tuple("\"'")) and len(w1) + len(w2) >= 2:
                wraps.append(("wrap", '"' + typed(w1 + " " + w2) + '"', bi))
    rng.shuffle(wraps)
    rng.shuffle(hyphens)
    return wraps[:cap] + hyphens[:cap]


def child(runtime, per_language, cap):
    sys.path.insert(0, runtime)
    from core import search, store
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for corpus, docs in corpora(per_language).items():
            db = os.path.join(tmp, corpus, "vantrel.db")
            conn = store.connect(db)
            conn.execute("INSERT INTO cases (id, name) VALUES (?, ?)", (CASE, corpus))
            conn.execute("BEGIN IMMEDIATE")
            blocks = []
            for d, (title, text) in enumerate(docs):
                conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES (?, ?, ?)",
                             (f"doc_{d}", CASE, title))
                for para in paragraphs(text):
                    conn.execute("INSERT INTO blocks (id, case_id, doc_id, block_index, content_text) "
                                 "VALUES (?, ?, ?, ?, ?)", (f"blk_{len(blocks)}", CASE, f"doc_{d}", len(blocks), para))
                    blocks.append(para)
            if hasattr(store, "fold_pending"):
                store.fold_pending(conn)
            conn.execute("COMMIT")
            conn.close()
            rng = random.Random(20261219)
            tally = {}
            started = time.monotonic()
            for kind, query, bi in queries(blocks, rng, cap):
                try:
                    hits = search.search(db, CASE, query, mode="exact", limit=0)
                    ok = f"blk_{bi}" in {h["block_id"] for h in hits}
                except search.SearchError:
                    ok = False
                got = tally.setdefault(kind, [0, 0, []])
                got[0] += ok
                got[1] += 1
                if not ok and len(got[2]) < 3:
                    got[2].append(query)
            out[corpus] = {"documents": [t for t, _ in docs], "blocks": len(blocks), "tally": tally,
                           "seconds": round(time.monotonic() - started, 1)}
    print(json.dumps(out, ensure_ascii=False))


def run(runtime, args):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", runtime,
                           "--per-language", str(args.per_language), "--queries", str(args.queries)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(proc.stderr)
    return json.loads(proc.stdout)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--before", help="the runtime folder of another tree, measured the same way")
    p.add_argument("--per-language", type=int, default=4)
    p.add_argument("--queries", type=int, default=300)
    p.add_argument("--child")
    args = p.parse_args()
    if args.child:
        child(args.child, args.per_language, args.queries)
        return
    runs = [("after", OWN_RUNTIME)] + ([("before", os.path.abspath(args.before))] if args.before else [])
    results = {label: run(rt, args) for label, rt in runs}
    after = results["after"]
    print(f"{'corpus':<11} {'docs':>4} {'blocks':>6}  {'kind':<6} " +
          " ".join(f"{label:>16}" for label, _ in runs))
    totals = {label: {} for label, _ in runs}
    for corpus, r in after.items():
        for kind in ("wrap", "hyphen"):
            if kind not in r["tally"]:
                continue
            cells = []
            for label, _ in runs:
                t = results[label][corpus]["tally"].get(kind, [0, 0, []])
                cells.append(f"{t[0]:>5}/{t[1]:<5} {t[0] / t[1] if t[1] else 0:>5.3f}")
                agg = totals[label].setdefault(kind, [0, 0])
                agg[0] += t[0]
                agg[1] += t[1]
            print(f"{corpus:<11} {len(r['documents']):>4} {r['blocks']:>6}  {kind:<6} " + " ".join(f"{c:>16}" for c in cells))
    for kind in ("wrap", "hyphen"):
        cells = []
        for label, _ in runs:
            t = totals[label].get(kind, [0, 0])
            cells.append(f"{t[0]:>5}/{t[1]:<5} {t[0] / t[1] if t[1] else 0:>5.3f}")
        print(f"{'all':<11} {'':>4} {'':>6}  {kind:<6} " + " ".join(f"{c:>16}" for c in cells))
    misses = {c: {k: v[2] for k, v in r["tally"].items() if v[2]} for c, r in after.items()}
    print("documents:", json.dumps({c: r["documents"] for c, r in after.items()}, ensure_ascii=False))
    print("some misses (after):", json.dumps(misses, ensure_ascii=False))


if __name__ == "__main__":
    main()

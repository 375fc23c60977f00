"""Redacted exports of random projects stay byte for byte what they were when
data/redaction_exports.json was made: the written output of every mode, the counts and the leak
report. The projects mix Chinese and Latin names in the forms the matching knows ("Zhang, Wei",
"Wei Zhang", 张伟, 張偉, "W. Zhang", "Dr. Zhang"), spacing, line breaks, "<br>", emphasis,
full-width letters, dashes and control characters inside them, halves of names at the ends of
texts, numbers and addresses, and dictionaries with and without Latin names.

    python3 -m tests.test_redaction_export_fixed --make   (from runtime/: writes the fixture anew)
"""

import hashlib
import json
import os
import random
import sqlite3
import sys
import tempfile
import unittest

from core import redact_export, redact_residual, redaction, store

FIXTURE = os.path.join(os.path.dirname(__file__), "data", "redaction_exports.json")
PROJECTS = 48
MODES = ("single_md", "folder_md", "single_docx")

PEOPLE = [("Zhang Wei", ["Zhang, Wei", "Wei Zhang", "ZHANG Wei", "W. Zhang", "Zhang W.", "Dr. Zhang", "Zhang  Wei",
                         "Zhang\nWei", "Ｚｈａｎｇ Ｗｅｉ", "*Zhang* Wei", "Zhang<br>Wei", "zhang.wei@pku.edu.cn"]),
          ("Li, Na", ["Na Li", "Li Na", "N. Li", "Li,\u00a0Na", "Prof Li"]),
          ("John A. Smith", ["J. A. Smith", "Smith, John", "John Smith", "Smith J.A."]),
          ("张伟", ["张 伟", "張偉", "张\n伟", "张\u200b伟", "**张伟**", "张老师", "张伟华"]),
          ("高橋一郎", ["髙橋一郎", "高橋 一郎", "高橋さん", "ｺｳ"]),
          ("欧阳娜娜", ["欧阳 娜娜", "歐陽娜娜", "欧阳老师"]),
          ("王芳", ["王 芳", "王芳芳", "王\t芳"])]
OTHERS = [("org", "北京大学", ["北 京大学", "北京大學", "北京大学\n医学部"]),
          ("org", "Peking University", ["PEKING UNIVERSITY", "Peking\nUniversity", "Peking-University"]),
          ("custom", "借款合同", ["借款 合同", "借款<br/>合同", "借款-合同"]),
          ("custom", "违约金", ["违 约金", "違約金"]),
          ("case_number", "NSFC-2021-001", ["NSFC 2021 001", "NSFC—2021—001", "nsfc-2021-001"]),
          ("phone", "13812345678", ["138-1234-5678", "138 1234 5678", "１３８１２３４５６７８"]),
          ("address", "海淀区中关村大街1号", ["海淀区 中关村大街 1 号"]),
          ("account_id", "zw2020", ["ZW2020", "zw 2020"])]
FILLER = ["研究", "访谈记录", "，", "。", " ", "  ", "\n", "\n\n", "the court ", "and ", "2020 年", "第 3 页", "-", "—",
          "110105199001011234", "学号：2019001234", "邮箱 li.na@example.org", "合同法", "本院认为", "Weiss ", "Zhangjiakou",
          "人物", "[人物_ABCD]", "\x0b", "<b>", "~", "_", "ｗｅｉ", "约金", "借款"]


def project(rng):
    """(entries as rows, texts of blocks by document and page, titles, events) of a random project."""
    chosen = rng.sample(PEOPLE, rng.randint(0, 4))
    others = rng.sample(OTHERS, rng.randint(1 if not chosen else 0, 4))
    if rng.random() < 0.3:  # a dictionary of Chinese texts alone, over text with Latin words
        chosen = [p for p in chosen if not p[0].isascii()]
        others = [o for o in others if not o[1].isascii() and "-" not in o[1]] or [OTHERS[2]]
    entries, variants, taken = [], [], set()
    for n, (text, forms) in enumerate(chosen):
        aliases = [f for f in forms[:2] if rng.random() < 0.3]
        entries.append(("person", text, aliases, rng.random() < 0.9))
        variants += [text] + forms
    for category, text, forms in others:
        entries.append((category, text, [], rng.random() < 0.9))
        variants += [text] + forms
    rows = []
    for n, (category, text, aliases, on) in enumerate(entries):
        token = redaction.new_token(category, text, taken, lambda: rng.randbytes(16))
        taken.add(token)
        rows.append((f"red_{n:012x}", category, text, json.dumps(aliases, ensure_ascii=False), token, int(on)))
    halves = [v[:len(v) // 2] for v in variants] + [v[len(v) // 2:] for v in variants]

    def text():
        parts = [rng.choice(halves)] if rng.random() < 0.3 else []
        for _ in range(rng.randint(0, 8)):
            parts.append(rng.choice(variants) if rng.random() < 0.4 else rng.choice(FILLER))
        if rng.random() < 0.3:
            parts.append(rng.choice(halves))
        return "".join(parts)

    docs = [[[text() for _ in range(rng.randint(0, 6))] for _ in range(rng.randint(1, 3))]
            for _ in range(rng.randint(1, 3))]
    titles = [text()[:40] for _ in docs]
    events = [(text()[:30], text()[:30]) for _ in range(rng.randint(0, 2))]
    return rows, docs, titles, events, text()[:20]


def make_db(path, rows, docs, titles, events, name):
    conn = store.connect(path)
    conn.execute("INSERT INTO cases (id, name) VALUES ('c1', ?)", (name,))
    for d, (pages, title) in enumerate(zip(docs, titles)):
        conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES (?, 'c1', ?)", (f"d{d}", title))
        for p, blocks in enumerate(pages):
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES (?, 'c1', ?, ?)",
                         (f"p{d}_{p}", f"d{d}", p + 1))
            for b, block in enumerate(blocks):
                conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                             " VALUES (?, 'c1', ?, ?, ?, ?)", (f"b{d}_{p}_{b}", f"d{d}", f"p{d}_{p}", b, block))
    for n, (title, summary) in enumerate(events):
        conn.execute("INSERT INTO entities_events (id, case_id, event_date_raw, event_title, event_summary, block_id)"
                     " VALUES (?, 'c1', '2020年', ?, ?, 'b0_0_0')", (f"e{n}", title, summary))
    conn.executemany("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token,"
                     " enabled, source) VALUES (?, 'c1', ?, ?, ?, ?, ?, 'manual')", rows)
    conn.commit()
    conn.close()


def digest(mode, out):
    """The output as read back: a file's bytes, a folder's names and files, a Word document's parts."""
    h = hashlib.sha256()
    if mode == "single_md":
        with open(out, "rb") as f:
            h.update(f.read())
    else:
        texts = redact_residual.folder_texts(out) if mode == "folder_md" else redact_residual.docx_texts(out)
        h.update("\x00".join(texts[1:]).encode("utf-8"))
    return h.hexdigest()


def exports():
    """[[reply without its path, output digest, forms numbered] for each project and mode]."""
    rng = random.Random(20261220)
    out = []
    # In memory where the system has it: each export syncs what it writes, and a busy disk
    # makes 144 of them slow.
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        for n in range(PROJECTS):
            # One database for the three exports, one after the other: the later ones meet the
            # forms that the first numbered.
            db = os.path.join(tmp, f"{n}.db")
            make_db(db, *project(rng))
            for mode in MODES:
                path = os.path.join(tmp, f"{n}_{mode}" + (".docx" if mode == "single_docx" else
                                                          "" if mode == "folder_md" else ".md"))
                reply = redact_export.export(db, "c1", mode, path, include_summary=n % 5 != 0)
                del reply["output_path"]
                conn = sqlite3.connect(db)
                forms = conn.execute("SELECT entry_id, form_no, form_text FROM case_redaction_forms"
                                     " ORDER BY entry_id, form_no").fetchall()
                hits = conn.execute("SELECT id, hit_count FROM case_redaction_entries ORDER BY id").fetchall()
                conn.close()
                out.append([n, mode, reply, digest(mode, path), [list(f) for f in forms], [list(h) for h in hits]])
    return out


class FixedExportsTest(unittest.TestCase):
    def test_exports_of_random_projects_are_what_they_were(self):
        with open(FIXTURE, encoding="utf-8") as f:
            want = json.load(f)
        got = exports()
        self.assertEqual(len(got), len(want))
        for g, w in zip(got, want):
            with self.subTest(project=w[0], mode=w[1]):
                self.assertEqual(g, w)
        # The projects hold what the check is about: leaks reported, replacements made, and
        # projects with no enabled entry.
        self.assertGreater(sum(bool(w[2]["residual_warnings"]) and w[2]["enabled_rules"] > 0 for w in want), 20)
        self.assertGreater(sum(w[2]["total_replacements"] for w in want), 1000)


if __name__ == "__main__":
    if sys.argv[1:] == ["--make"]:
        with open(FIXTURE, "w", encoding="utf-8") as f:
            json.dump(exports(), f, ensure_ascii=False, indent=0)
            f.write("\n")
    else:
        unittest.main()

#!/usr/bin/env python3
"""Builds a synthetic project database for search benchmarks (and anyone who needs a big one).

    python3 bench/make_search_project.py [--blocks 200000] [--out PATH] [--jobs 3] [--fold-with BIN]

One project ("case_bench") of documents of 50 pages with 20 text blocks each: Chinese legal
prose, some English, numbers and dates, drawn from fixed word lists with a fixed seed, so every
run makes the same database. The blocks carry built-in vectors computed by the sidecar's own
embedding (as `embed --provider local_builtin` stores them). The base schema is the sidecar's,
with its trigram and character-gram indexes kept by triggers; the database is in WAL mode as the
core keeps it. Every block's search form is then written by the core's own fold (`search_bench
--fold`, built by `make bench`; another binary with --fold-with), so the project holds what a
user's project holds once the background fold has run, and a search of it writes nothing. An
existing file made with the same block count and the current FORM is reused (remove it to rebuild;
one of an older form is folded in place and marked; search_bench gives a file made before the
character-gram index that index first). Prints the database path.
"""

import argparse
import hashlib
import multiprocessing
import os
import random
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RUNTIME = os.path.join(os.path.dirname(HERE), "runtime")
sys.path.insert(0, RUNTIME)

from core import embedding  # noqa: E402

CASE_ID = "case_bench"
# 2: every block folded (1, unmarked: none folded, so each search folded and wrote a batch).
FORM = 2
PAGES_PER_DOC = 50
BLOCKS_PER_PAGE = 20

PARTIES = ["甲方", "乙方", "原告", "被告", "出借人", "借款人", "保证人", "承租人", "出租人", "发包人", "承包人"]
TERMS = ["借款合同", "违约金", "逾期利息", "年利率", "连带责任", "股权转让", "银行回单", "转账记录", "租赁合同",
         "租金", "押金", "商业秘密", "保密协议", "竞业限制", "劳动合同", "经济补偿", "工资", "判决书", "起诉状",
         "诉讼时效", "财产保全", "强制执行", "公证书", "司法鉴定", "电子数据", "增值税专用发票", "验收", "交付",
         "工程款", "结算", "担保", "抵押", "质押", "本金", "还款", "履行期限", "补充协议", "法定代表人", "公章"]
VERBS = ["约定", "确认", "支付", "承担", "主张", "提交", "签署", "履行", "解除", "返还", "赔偿", "催告"]
FILLER = ["根据双方于", "本院认为", "经审理查明", "双方当事人", "依照法律规定", "如下事实", "上述款项",
          "证据显示", "该笔款项", "按照约定", "截至目前", "另查明", "综上所述", "对此", "并且", "但是"]
ENGLISH = ["The loan agreement sets the interest rate at {n}% per year.",
           "The lessee shall pay the rent before the {n}th day of each month.",
           "Under the share transfer agreement the buyer paid {n} thousand.",
           "The court found the guarantor jointly liable for the principal.",
           "Late fee and liquidated damages were claimed in the complaint.",
           "The notice of termination was delivered by express mail.",
           "Payment was made by wire transfer on {d}.",
           "The confidential information includes the source code and customer list."]


def sentence(rng):
    if rng.random() < 0.15:
        return rng.choice(ENGLISH).format(n=rng.randint(2, 36), d=f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}")
    parts = [rng.choice(FILLER), rng.choice(PARTIES), rng.choice(VERBS), rng.choice(TERMS)]
    if rng.random() < 0.6:
        parts += ["及", rng.choice(TERMS)]
    if rng.random() < 0.5:
        parts.append(f"人民币{rng.randint(1, 999)}万元")
    if rng.random() < 0.3:
        parts.append(f"{rng.randint(2015, 2025)}年{rng.randint(1, 12)}月{rng.randint(1, 28)}日")
    return "".join(parts) + "。"


def block_text(seed):
    rng = random.Random(seed)
    return "".join(sentence(rng) for _ in range(rng.randint(2, 6)))


def embed_chunk(texts):
    return [embedding.embed_blob(t) for t in texts]


def build(path, blocks, jobs, fold_with):
    schema = os.path.join(RUNTIME, "core", "schema.sql")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".part"
    for p in (tmp, tmp + "-wal", tmp + "-shm"):
        if os.path.exists(p):
            os.remove(p)
    conn = sqlite3.connect(tmp, isolation_level=None)
    conn.execute("PRAGMA journal_mode = WAL")
    conn.execute("PRAGMA synchronous = OFF")
    with open(schema, encoding="utf-8") as f:
        conn.executescript(f.read())
    conn.execute("CREATE TABLE bench_meta (blocks INTEGER NOT NULL, form INTEGER NOT NULL DEFAULT 1)")
    conn.execute("BEGIN")
    conn.execute("INSERT INTO cases (id, name) VALUES (?, ?)", (CASE_ID, "基准课题"))
    texts = [block_text(i) for i in range(blocks)]
    per_doc = PAGES_PER_DOC * BLOCKS_PER_PAGE
    for i, text in enumerate(texts):
        d, rest = divmod(i, per_doc)
        page, index = divmod(rest, BLOCKS_PER_PAGE)
        doc_id, page_id = f"doc_{d:05d}", f"pg_{d:05d}_{page:03d}"
        if rest == 0:
            conn.execute("INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES (?, ?, ?, 'judgment')",
                         (doc_id, CASE_ID, f"文献 {d:05d}"))
        if index == 0:
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path, width, height, "
                         "orientation) VALUES (?, ?, ?, ?, ?, 1240, 1754, 0)",
                         (page_id, CASE_ID, doc_id, page + 1, f"out/bench/{page_id}.png"))
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, block_type, "
                     "content_text, bbox_x1, bbox_y1, bbox_x2, bbox_y2) VALUES (?, ?, ?, ?, ?, 'verbatim_text', "
                     "'paragraph', ?, 0.1, ?, 0.9, ?)",
                     (f"blk_{i:08d}", CASE_ID, doc_id, page_id, index, text, index * 0.045, index * 0.045 + 0.04))
    conn.execute("COMMIT")

    chunk = 2000
    chunks = [texts[i:i + chunk] for i in range(0, len(texts), chunk)]
    with multiprocessing.Pool(max(1, jobs)) as pool:
        blobs = [b for part in pool.imap(embed_chunk, chunks) for b in part]
    conn.execute("BEGIN")
    conn.executemany(
        "INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, content_hash) "
        "VALUES (?, ?, ?, 256, ?, ?)",
        ((f"blk_{i:08d}", CASE_ID, embedding.MODEL_ID, blob,
          hashlib.sha256((embedding.MODEL_ID + "\n" + texts[i]).encode("utf-8")).hexdigest())
         for i, blob in enumerate(blobs)))
    conn.execute("INSERT INTO embedding_meta (model_id, dimensions, is_active) VALUES (?, 256, 1)",
                 (embedding.MODEL_ID,))
    conn.execute("INSERT INTO bench_meta (blocks) VALUES (?)", (blocks,))
    conn.execute("COMMIT")
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    conn.close()
    fold(tmp, fold_with)
    os.replace(tmp, path)


def fold(path, fold_with):
    """Writes every block's search form through the core's fold and marks the file FORM."""
    subprocess.run([fold_with, "--fold", path], check=True, stdout=subprocess.DEVNULL)
    conn = sqlite3.connect(path, isolation_level=None)
    try:
        if not any(row[1] == "form" for row in conn.execute("PRAGMA table_info(bench_meta)")):
            conn.execute("ALTER TABLE bench_meta ADD COLUMN form INTEGER NOT NULL DEFAULT 1")
        left = conn.execute("SELECT COUNT(*) FROM blocks_search WHERE folded = 0").fetchone()[0]
        if left:
            sys.exit(f"make_search_project.py: {left} blocks of {path} are still not folded")
        conn.execute("UPDATE bench_meta SET form = ?", (FORM,))
        conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    finally:
        conn.close()


def existing(path):
    """The block count and form of an existing project (form 1 for one made before forms), or None."""
    if not os.path.exists(path):
        return None
    try:
        conn = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        try:
            columns = [row[1] for row in conn.execute("PRAGMA table_info(bench_meta)")]
            row = conn.execute("SELECT blocks, form FROM bench_meta" if "form" in columns else
                               "SELECT blocks, 1 FROM bench_meta").fetchone()
            return tuple(row) if row else None
        finally:
            conn.close()
    except sqlite3.Error:
        return None


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--blocks", type=int, default=200_000)
    p.add_argument("--out", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "vantrel-search-bench",
                                                 "out", "vault", "vantrel.db"))
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--fold-with", default=os.path.join(os.path.dirname(HERE), "build", "search_bench"),
                   help="the built search_bench whose --fold writes the search forms")
    args = p.parse_args()
    found = existing(args.out)
    if (found is None or found[1] != FORM) and not os.access(args.fold_with, os.X_OK):
        sys.exit(f"make_search_project.py: {args.fold_with} not found: build it first (make bench), "
                 "or give another with --fold-with")
    if found is None or found[0] != args.blocks:
        build(args.out, args.blocks, args.jobs, args.fold_with)
    elif found[1] != FORM:
        fold(args.out, args.fold_with)
    print(args.out)


if __name__ == "__main__":
    main()

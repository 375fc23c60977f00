#!/usr/bin/env python3
"""format_academic_quote_citation through the browser bridge of the built `vantrel --serve`
(one sidecar process per call) against a bare `python3 -c pass`. Reports medians of N calls.
Usage: python3 bench/quote_citation_bench.py [BUILD_DIR] [N]"""

import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    with tempfile.TemporaryDirectory() as tmp:
        vault = os.path.join(tmp, "vault")
        shutil.copytree(os.path.join(ROOT, "runtime", "core"), os.path.join(vault, "core"))
        os.makedirs(os.path.join(tmp, "home"))
        env = dict(os.environ, VANTREL_VAULT_ROOT=vault, HOME=os.path.join(tmp, "home"))
        env.pop("VANTREL_DB_PATH", None)
        server = subprocess.Popen([os.path.join(build, "vantrel"), "--serve", "--port", "0"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            line = server.stdout.readline().decode().strip()
            base, token = line.split(" ", 1)[1].split("/?token=")
            headers = {"X-Vantrel-Token": token, "Content-Type": "application/json"}

            def invoke(name, args):
                req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                             headers=headers, method="POST")
                with urllib.request.urlopen(req, timeout=120) as resp:
                    answer = json.loads(resp.read())
                if not answer.get("ok"):
                    raise RuntimeError(f"{name}: {answer.get('error')}")
                return answer["value"]

            case = invoke("create_case", {"name": "基准课题", "securityLevel": "local_only"})
            db = os.path.join(vault, "out", "vault", "vantrel.db")
            conn = sqlite3.connect(db)
            conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_b', ?, '基准文献')", (case["id"],))
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', ?, 'doc_b', 1)", (case["id"],))
            conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) "
                         "VALUES ('b1', ?, 'doc_b', 'p1', '法律解释是指对法律文本含义的阐明。\n12')", (case["id"],))
            conn.commit()
            conn.close()
            args = {"docId": "doc_b", "pageNo": 1, "quoteText": "法律解释", "style": "gbt7714", "indirect": False}
            invoke("format_academic_quote_citation", args)  # the first call syncs the record
            bridge, bare = [], []
            for _ in range(n):
                t = time.perf_counter()
                invoke("format_academic_quote_citation", args)
                bridge.append(time.perf_counter() - t)
                t = time.perf_counter()
                subprocess.run([sys.executable, "-c", "pass"], check=True)
                bare.append(time.perf_counter() - t)
        finally:
            server.terminate()
            server.wait()
    a, b = statistics.median(bridge), statistics.median(bare)
    print(f"format_academic_quote_citation via the bridge, median of {n}: {a * 1000:.1f} ms")
    print(f"bare python3 -c pass, median of {n}:                        {b * 1000:.1f} ms")
    print(f"ratio {a / b:.2f}x (target 3x)")


if __name__ == "__main__":
    main()

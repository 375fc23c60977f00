#!/usr/bin/env python3
"""Writes a Markdown manuscript of about N printed pages (default 200): headings, paragraphs in
Chinese and English, lists, a table and display math on every page, citation markers of one
source. Usage: make_long_markdown.py OUT.md [PAGES] [DOC_ID]"""

import sys

PARA_ZH = ("法律解释是指对法律文本含义的阐明，其方法包括文义解释、体系解释、历史解释与目的解释。"
           "学者对目的解释的边界存在争议，实证研究显示法官在多数案件中优先采用文义解释。")
PARA_EN = ("A neural network is defined as a composition of differentiable layers. The loss is minimised "
           "by gradient descent, and convergence depends on the learning rate and the curvature of the loss.")


def page(n, doc_id):
    return "\n".join([
        f"## 第 {n} 节 论证单元 {n}", "",
        f"{PARA_ZH} {PARA_ZH} [[cite:{doc_id}|1|来源 P1]]", "",
        f"{PARA_EN} {PARA_EN} {PARA_EN}", "",
        "- 要点一：文义优先。", "- 要点二：体系协调。", "- Point three: purposive limits.", "",
        "| 方法 | 依据 | 适用 |", "|---|---|---|", "| 文义 | 文本 | 普遍 |", "| 目的 | 立法意图 | 补充 |", "",
        "$$L(\\theta) = \\frac{1}{n}\\sum_{i=1}^{n} (y_i - f_\\theta(x_i))^2$$", "",
        f"{PARA_ZH} 行内公式 $E = mc^2$ 与 $a^2 + b^2 = c^2$。", "",
    ])


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    doc_id = sys.argv[3] if len(sys.argv) > 3 else "doc_bench"
    with open(out, "w", encoding="utf-8") as f:
        f.write("# 基准测试文稿\n\n" + "\n".join(page(i + 1, doc_id) for i in range(pages)))


if __name__ == "__main__":
    main()

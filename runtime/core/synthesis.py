"""The synthesis of a project's literature: page-anchored claims grouped into a debate matrix,
a concept graph whose edges are kept acyclic, and the bibliography ledger. Rules over the page
texts; the claims, concepts and edges are stored in the academic tables."""

import re

from core import academic_records
from core import academic_sources as src
from core import citations, ui_words
from core.store import new_id

STANCE_WORDS = [
    ("limitation", ("局限", "不足", "有待", "limitation", "limited to", "caveat")),
    ("critiques", ("然而", "但是", "质疑", "批评", "反驳", "however", "criticize", "critique", "challenge")),
    ("empirical_finding", ("实验", "数据", "样本", "实证", "调查", "experiment", "data", "sample", "survey", "we find")),
    ("qualifies", ("仅在", "前提是", "只有当", "边界", "only when", "only if", "provided that", "unless")),
    ("supports", ("证实", "支持", "一致", "印证", "confirm", "support", "consistent with")),
]
MAX_CLAIMS_PER_PAGE = 3


def stance_of(sentence):
    low = sentence.lower()
    for stance, words in STANCE_WORDS:
        if any(w in low for w in words):
            return stance
    return "proposes"


def _first_author(rec):
    return citations.first_author_short(rec or {})


def _page_id(conn, doc_id, seq):
    row = conn.execute("SELECT id FROM pages WHERE doc_id = ? AND seq_page_num = ?", (doc_id, seq)).fetchone()
    return row["id"] if row else None


def _extract(conn, case_id, sources, skip_docs):
    topics = src.key_terms("\n".join(s.text(30000) for s in sources), 8)
    for s in sources:
        if s.doc_id in skip_docs:
            continue
        for p in s.pages:
            taken = 0
            for sentence in src.sentences(p.text, min_len=12, max_len=300):
                low = sentence.lower()
                topic = next((t for t in topics if t in low), None)
                if topic is None:
                    continue
                stance = stance_of(sentence)
                conn.execute(
                    "INSERT INTO academic_claims (id, case_id, doc_id, page_id, topic_cluster, stance_type, "
                    "claim_summary, methodology_note, printed_page_ref, seq_page_num) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (new_id("clm_", 16), case_id, s.doc_id, _page_id(conn, s.doc_id, p.seq), topic, stance,
                     sentence, EMPIRICAL_METHOD if stance == "empirical_finding" else "",
                     p.printed if p.verified else f"PDF p. {p.seq}", p.seq))
                taken += 1
                if taken >= MAX_CLAIMS_PER_PAGE:
                    break
    known = {r["term"].lower() for r in conn.execute("SELECT term FROM academic_concepts WHERE case_id = ?", (case_id,))}
    for tier_doc, s in enumerate(sources):
        if s.doc_id in skip_docs:
            continue
        for p in s.pages:
            for sentence in src.sentences(p.text):
                term = src.definition_term(sentence)
                if not term or term.lower() in known:
                    continue
                known.add(term.lower())
                symbol = ""
                m = re.search(r"\$[^$]+\$", sentence)
                if m:
                    symbol = m.group(0)
                conn.execute(
                    "INSERT INTO academic_concepts (id, case_id, term, canonical_symbol, definition_md, difficulty_tier, "
                    "source_doc_id, source_seq_page, source_printed_page) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (new_id("cpt_", 16), case_id, term, symbol, sentence, 1, s.doc_id, p.seq,
                     p.printed if p.verified else f"PDF p. {p.seq}"))


def _reaches(adj, start, goal):
    stack, seen = [start], set()
    while stack:
        n = stack.pop()
        if n == goal:
            return True
        if n in seen:
            continue
        seen.add(n)
        stack.extend(adj.get(n, ()))
    return False


def _link_concepts(conn, case_id):
    """Edge B -> A (B is a prerequisite of A) when A's definition names B; an edge that would
    close a cycle is left out."""
    concepts = conn.execute("SELECT id, term, definition_md FROM academic_concepts WHERE case_id = ?",
                            (case_id,)).fetchall()
    conn.execute("DELETE FROM academic_concept_edges WHERE case_id = ?", (case_id,))
    adj = {}
    for a in concepts:
        for b in concepts:
            if a["id"] == b["id"] or b["term"].lower() not in (a["definition_md"] or "").lower():
                continue
            if _reaches(adj, a["id"], b["id"]):
                continue
            adj.setdefault(b["id"], []).append(a["id"])
            relation = "formalizes" if src.is_formula(a["definition_md"] or "") else "prerequisite_of"
            conn.execute("INSERT INTO academic_concept_edges (id, case_id, from_concept_id, to_concept_id, relation_type) "
                         "VALUES (?, ?, ?, ?, ?)", (new_id("edg_", 16), case_id, b["id"], a["id"], relation))


def layers(node_ids, edges):
    """(layer by node, is_dag): longest-path layers of a topological order."""
    indeg = {n: 0 for n in node_ids}
    adj = {n: [] for n in node_ids}
    for f, t in edges:
        if f in adj and t in indeg:
            adj[f].append(t)
            indeg[t] += 1
    layer = {n: 0 for n in node_ids}
    queue = [n for n in node_ids if indeg[n] == 0]
    done = 0
    while queue:
        n = queue.pop(0)
        done += 1
        for m in adj[n]:
            layer[m] = max(layer[m], layer[n] + 1)
            indeg[m] -= 1
            if indeg[m] == 0:
                queue.append(m)
    return layer, done == len(node_ids)



# The debate matrix's rule-made summaries of one topic in the interface's languages (the caller's
# `ui_lang`; Chinese when it names none), as the interface words the same counts
# (tests/data/matrix_summaries.json ties the two). The topic stays as the pages wrote it.
WORDS = {
    "consensus": {"zh": "{count} 处原页论断围绕「{topic}」提出或支持主流观点。",
                  "en": "Page claims on \"{topic}\" that propose or support the main view: {count}.",
                  "ja": "{count} 件の原頁の論点が「{topic}」について主流の見解を提示または支持しています。"},
    "no_consensus": {"zh": "暂无明确共识。", "en": "No clear consensus yet.", "ja": "明確な共通見解はまだありません。"},
    "debate": {"zh": "{count} 处原页论断对「{topic}」提出批评或限定。",
               "en": "Page claims that criticise or qualify \"{topic}\": {count}.",
               "ja": "{count} 件の原頁の論点が「{topic}」を批判または限定しています。"},
    "no_debate": {"zh": "暂未检出直接交锋。", "en": "No direct debate found yet.", "ja": "直接の対立はまだ見つかっていません。"},
    "no_method_diff": {"zh": "各文献未明确交代方法差异。", "en": "The sources do not state how their methods differ.",
                       "ja": "各文献は方法の違いを明示していません。"},
    "methods_joint": {"zh": "；", "en": "; ", "ja": "；"},
    "gap_limits": {"zh": "关于「{topic}」，已有文献自陈局限，值得后续研究回应。",
                   "en": "On \"{topic}\", sources state their own limitations, worth answering in further research.",
                   "ja": "「{topic}」については、文献自身が限界を述べており、今後の研究で応える価値があります。"},
    "gap_missing": {"zh": "关于「{topic}」，尚缺少跨文献的比较与实证检验。",
                    "en": "On \"{topic}\", comparison across sources and empirical testing are still missing.",
                    "ja": "「{topic}」については、文献横断の比較と実証的検証がまだ不足しています。"},
    # The method note of an empirical claim: stored in Chinese, shown in the language asked for.
    "empirical": {"zh": "实证方法", "en": "Empirical method", "ja": "実証的方法"},
}
NO_METHOD_DIFF = WORDS["no_method_diff"]["zh"]
EMPIRICAL_METHOD = WORDS["empirical"]["zh"]


def matrix_summaries(topic, consensus, debate, limits, methods=(), ui_lang=None):
    """The four summaries of a topic with `consensus`, `debate` and `limits` claims of each kind."""
    w = ui_words.pick(WORDS, ui_lang)
    # A stored method note the rules wrote (in any language) is shown in the one asked for.
    rules_notes = {WORDS["empirical"][lang] for lang in ui_words.LANGS}
    methods = {w["empirical"] if m in rules_notes else m for m in methods}
    return {
        "consensus_summary": w["consensus"].format(count=consensus, topic=topic) if consensus else w["no_consensus"],
        "debate_summary": w["debate"].format(count=debate, topic=topic) if debate else w["no_debate"],
        "methodology_diff": w["methods_joint"].join(sorted(methods)) or w["no_method_diff"],
        "research_gap": (w["gap_limits"] if limits else w["gap_missing"]).format(topic=topic),
    }


def assemble(conn, case_id, vault_root, ui_lang=None):
    case = src.case_row(conn, case_id)
    sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
    style = citations.normalise_style(None, case["citation_style"])
    by_id = {s.doc_id: s for s in sources}
    claims = conn.execute(
        "SELECT id, doc_id, topic_cluster, stance_type, claim_summary, methodology_note, printed_page_ref, "
        "seq_page_num FROM academic_claims WHERE case_id = ? ORDER BY rowid", (case_id,)).fetchall()
    rows = {}
    for c in claims:
        s = by_id.get(c["doc_id"])
        rec = (s.record if s else None) or {}
        item = {"id": c["id"], "doc_id": c["doc_id"], "doc_title": s.title if s else "",
                "first_author": _first_author(rec), "year": rec.get("year", ""), "stance_type": c["stance_type"],
                "claim_summary": c["claim_summary"] or "", "printed_page_ref": c["printed_page_ref"] or "",
                "seq_page_num": c["seq_page_num"]}
        row = rows.setdefault(c["topic_cluster"], {"claims": [], "docs": set(), "methods": []})
        row["claims"].append(item)
        row["docs"].add(c["doc_id"])
        if c["methodology_note"]:
            row["methods"].append(c["methodology_note"])
    matrix = []
    for topic, r in rows.items():
        def pick(*stances):
            return [x for x in r["claims"] if x["stance_type"] in stances]
        consensus, debate = pick("proposes", "supports"), pick("critiques", "qualifies")
        empirical, limits = pick("empirical_finding"), pick("limitation")
        matrix.append({
            "topic_cluster": topic, "doc_count": len(r["docs"]), "claim_count": len(r["claims"]),
            **matrix_summaries(topic, len(consensus), len(debate), len(limits), r["methods"], ui_lang),
            "consensus_claims": consensus,
            "debate_claims": debate, "empirical_claims": empirical,
            "limitation_claims": limits})
    matrix.sort(key=lambda r: (-r["claim_count"], r["topic_cluster"]))
    concepts = conn.execute(
        "SELECT id, term, canonical_symbol, definition_md, difficulty_tier, source_doc_id, source_seq_page, "
        "source_printed_page FROM academic_concepts WHERE case_id = ? ORDER BY rowid", (case_id,)).fetchall()
    edges = conn.execute("SELECT id, from_concept_id, to_concept_id, relation_type FROM academic_concept_edges "
                         "WHERE case_id = ? ORDER BY rowid", (case_id,)).fetchall()
    layer, is_dag = layers([c["id"] for c in concepts], [(e["from_concept_id"], e["to_concept_id"]) for e in edges])
    nodes = []
    for c in concepts:
        s = by_id.get(c["source_doc_id"])
        tier = min(3, layer.get(c["id"], 0) + 1)
        node = {"id": c["id"], "term": c["term"] or "", "canonical_symbol": c["canonical_symbol"] or "",
                "definition_md": c["definition_md"] or "", "difficulty_tier": tier,
                "source_doc_id": c["source_doc_id"], "source_doc_title": s.title if s else "",
                "source_seq_page": c["source_seq_page"], "source_printed_page": c["source_printed_page"] or ""}
        if is_dag:
            node["dag_layer"] = layer.get(c["id"], 0)
        nodes.append(node)
    ledger = []
    for s in sources:
        rec = s.record or {}
        ledger.append({"doc_id": s.doc_id, "cite_key": rec.get("cite_key", ""), "title": rec.get("title") or s.title,
                       "year": rec.get("year", ""), "pages_range": rec.get("pages_range", ""),
                       "formatted_reference": citations.full_reference(s, style)})
    return {"case_id": case_id, "case_name": case["name"], "discipline": case["discipline"],
            "citation_style": case["citation_style"], "research_question": case["research_question"] or "",
            "doc_count": len(sources), "claim_count": len(claims), "matrix_rows": matrix,
            "concept_graph": {"node_count": len(nodes), "is_dag": is_dag, "nodes": nodes,
                              "edges": [dict(e) for e in edges]},
            "literature_ledger": ledger}


def get(db_path, vault_root, case_id, ui_lang=None):
    conn = src.open_project(db_path, case_id)
    try:
        return assemble(conn, case_id, vault_root, ui_lang)
    finally:
        conn.close()


def run(db_path, vault_root, case_id, rebuild, ui_lang=None):
    conn = src.open_project(db_path, case_id)
    try:
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
        conn.execute("BEGIN IMMEDIATE")
        try:
            skip = set()
            if rebuild:
                conn.execute("DELETE FROM academic_claims WHERE case_id = ?", (case_id,))
                conn.execute("DELETE FROM academic_concepts WHERE case_id = ?", (case_id,))
            else:  # only documents without claims yet
                skip = {r["doc_id"] for r in conn.execute(
                    "SELECT DISTINCT doc_id FROM academic_claims WHERE case_id = ?", (case_id,))}
            _extract(conn, case_id, sources, skip)
            _link_concepts(conn, case_id)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        return assemble(conn, case_id, vault_root, ui_lang)
    finally:
        conn.close()

"""The verb `redact-scan`: fills the project's redaction dictionary with entries of source
"auto" for its persons and institutions and for the e-mail addresses, mainland mobile numbers
and 18-character identity numbers in its text (numbers in any of their common spellings, stored
as the digits alone).

Persons that are excluded, and persons first seen in documents whose entity scope holds them
back ("auto" with entities pending) or excludes them, are left out. An entry that exists keeps
its token, text and flag; the scan only refreshes its hit count (the replacements an export
with the summary makes for it, see redact_export.count_hits), and counts an entry whose hit
count changed as updated.
"""


from core import redact_export, redaction, store
_ORG_HINTS = ("大学", "学院", "研究所", "研究院", "实验室", "中心", "公司", "集团", "医院", "学校", "委员会",
              "基金会", "University", "College", "Institute", "Laboratory", "Lab", "Center", "Centre",
              "Company", "Inc", "Ltd", "Hospital", "Foundation", "大学校", "研究室")
_AUTHORITY_HINTS = ("基金委", "科学基金", "伦理委员会", "教育部", "科技部", "管理局", "Ministry", "Council",
                    "Ethics", "Board")


def _person_category(name):
    if any(h in name for h in _AUTHORITY_HINTS):
        return "authority"
    if any(h in name for h in _ORG_HINTS):
        return "org"
    return "person"


def _persons(conn, case_id):
    rows = conn.execute(
        "SELECT p.name, p.first_seen_doc_id, d.id, COALESCE(NULLIF(TRIM(d.entity_scope_status), ''), 'auto'),"
        " COALESCE(d.pending_entity_count, 0)"
        " FROM entities_persons p LEFT JOIN documents d ON d.id = p.first_seen_doc_id AND d.case_id = p.case_id"
        " WHERE p.case_id = ? AND COALESCE(p.person_role, '') != 'excluded' ORDER BY p.name, p.id",
        (case_id,)).fetchall()
    out = []
    for name, first_doc, doc_id, scope, pending in rows:
        name = (name or "").strip()
        if len(name) < 2:
            continue
        if first_doc and doc_id is not None:
            if scope == "excluded" or (scope == "auto" and pending > 0):
                continue
        out.append((_person_category(name), name))
    return out


def _known(entries):
    """The reading keys of the entries' texts and, for persons, of the forms of their names."""
    known = set()
    for e in entries:
        for t in e.texts():
            known.add(redaction.reading_key(t))
            if e.category == "person":
                known.update(redaction.reading_key(f) for f in redaction.name_forms(t))
    return known


def scan(db_path, case_id):
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        entries = redaction.load_entries(conn, case_id)
        candidates = _persons(conn, case_id)
        texts = [t for (t,) in conn.execute(
            "SELECT content_text FROM blocks WHERE case_id = ? AND content_text IS NOT NULL", (case_id,))]
        for text in texts:
            for kind, _, _, digits in redaction.find_numbers(text):
                candidates.append((kind, digits))
            for m in redaction.EMAIL_RE.finditer(text):
                candidates.append(("account_id", m.group(0)))

        # Texts are compared as the export matches them: "ZHANG WEI" is no new entry beside "Zhang Wei",
        # nor "Zhang Wei" beside "Zhang, Wei" (a form of its name).
        known = _known(entries)
        taken = redaction.taken_tokens(entries)
        new_rows = []
        for category, text in candidates:
            key = redaction.reading_key(text)
            if not key or key in known:
                continue
            known.add(key)
            token = redaction.new_token(category, text, taken)
            taken.add(token)
            new_rows.append((store.new_id("red_"), case_id, category, text, token))

        conn.execute("BEGIN IMMEDIATE")
        try:
            # Another writer may have added entries since they were read: drop texts it added and
            # draw again any token it took.
            now = redaction.load_entries(conn, case_id)
            known_now = _known(now)
            taken_now = redaction.taken_tokens(now) | {r[4] for r in new_rows}
            fresh = []
            for row in new_rows:
                if redaction.reading_key(row[3]) in known_now:
                    continue
                if row[4] in redaction.taken_tokens(now):
                    row = row[:4] + (redaction.new_token(row[2], row[3], taken_now),)
                    taken_now.add(row[4])
                fresh.append(row)
            new_rows = fresh
            conn.executemany(
                "INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token,"
                " enabled, source, hit_count) VALUES (?, ?, ?, ?, '[]', ?, 1, 'auto', 0)", new_rows)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        # Hits are what an export replaces, counted by the export's own pass over the project.
        entries = redaction.load_entries(conn, case_id)
        added = {row[0] for row in new_rows}
        counts = redact_export.count_hits(conn, case_id, entries)
        updated = sum(1 for e in entries if e.id not in added and counts.get(e.id, 0) != e.hit_count)
        redact_export.save_hits(conn, case_id, entries, counts)
        total, enabled = conn.execute(
            "SELECT COUNT(*), COALESCE(SUM(enabled = 1), 0) FROM case_redaction_entries WHERE case_id = ?",
            (case_id,)).fetchone()
    finally:
        conn.close()
    return {"case_id": case_id, "added": len(new_rows), "updated": updated, "total_entries": total,
            "enabled_entries": enabled}

"""Flashcards (table academic_flashcards): quote cards, a harvest of definition and formula
sentences, ratings on the 15 min / 1 day / 4 days schedule, and exports as an Anki package,
an Anki TSV file with MathJax delimiters, or Obsidian flashcard Markdown."""

import hashlib
import html
import json
import os
import re
import sqlite3
import tempfile
import time
import zipfile

from core import academic_records
from core import academic_sources as src
from core import citations, ui_words, writers
from core.store import UserError, connect, new_id

# The cards' own words in the interface's languages (the caller's `ui_lang`; Chinese when it
# names none): the decks a card goes to when its writer names none, the fronts the rules write
# and the note type of an Anki package. The quote, the page's sentence and what the user typed
# stay as written.
WORDS = {
    "default_deck": {"zh": "默认复习卡组", "en": "Default review deck", "ja": "既定の復習カード"},
    "quote_deck": {"zh": "精读摘录卡组", "en": "Close-reading quotes", "ja": "精読抜き書きカード"},
    "quote_front": {"zh": "这段原文的核心论点是什么？为什么成立？\n\n> {quote}",
                    "en": "What is the core claim of this passage, and why does it hold?\n\n> {quote}",
                    "ja": "この原文の中心となる主張は何か？なぜ成り立つのか？\n\n> {quote}"},
    "term_front": {"zh": "什么是「{term}」？", "en": "What is “{term}”?", "ja": "「{term}」とは何か？"},
    "formula_front": {"zh": "写出并解释这一公式的含义与推导前提（{title}）",
                      "en": "Write out this formula and explain its meaning and the premises of its derivation ({title})",
                      "ja": "この数式を書き出し、その意味と導出の前提を説明せよ（{title}）"},
    "note_type": {"zh": "Vantrel 闪卡", "en": "Vantrel flashcard", "ja": "Vantrel フラッシュカード"},
}
# The deck a card goes to by default has this name in the language it was first made in: the
# table's default, as stored cards hold it.
DEFAULT_DECK = WORDS["default_deck"]["zh"]
QUOTE_DECK = WORDS["quote_deck"]["zh"]
REVIEW_AFTER_S = {0: 15 * 60, 1: 24 * 3600, 2: 4 * 24 * 3600}
COLUMNS = ("id", "case_id", "doc_id", "seq_page_num", "printed_page_label", "deck_name", "card_type",
           "front_md", "back_md", "feynman_analogy", "mastery_level", "next_review_at", "created_at")


def _card(row):
    return {k: row[k] for k in COLUMNS}


def _cards(conn, case_id, deck=None):
    sql = f"SELECT {', '.join(COLUMNS)} FROM academic_flashcards WHERE case_id = ?"
    args = [case_id]
    if deck:
        sql += " AND deck_name = ?"
        args.append(deck)
    sql += " ORDER BY created_at, rowid"
    return [_card(r) for r in conn.execute(sql, args)]


def insert_card(conn, case_id, doc_id, page, deck, card_type, front, back, analogy="", ui_lang=None):
    """A new card; a blank deck is the project's default deck (deck_for)."""
    card_id = new_id("fc_", 16)
    deck = (deck or "").strip() or deck_for(conn, case_id, "default_deck", ui_lang)
    conn.execute(
        "INSERT INTO academic_flashcards (id, case_id, doc_id, seq_page_num, printed_page_label, deck_name, "
        "card_type, front_md, back_md, feynman_analogy) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (card_id, case_id, doc_id, page.seq if page else None,
         page.printed if page is not None and page.verified else "", deck,
         card_type, front, back, analogy))
    return card_id


def deck_for(conn, case_id, kind, ui_lang):
    """The deck of `kind` ("default_deck", "quote_deck") a card goes to when its writer names
    none: the project's deck of that kind already made, in whichever language it was made in
    (the earliest card's), else the name in the interface's language."""
    names = [WORDS[kind][lang] for lang in ui_words.LANGS]
    row = conn.execute(f"SELECT deck_name FROM academic_flashcards WHERE case_id = ? AND deck_name IN "
                       f"({', '.join('?' * len(names))}) ORDER BY created_at, rowid LIMIT 1",
                       (case_id, *names)).fetchone()
    return row[0] if row else WORDS[kind][ui_words.lang_of(ui_lang)]


def _get(conn, card_id):
    row = conn.execute(f"SELECT {', '.join(COLUMNS)} FROM academic_flashcards WHERE id = ?", (card_id,)).fetchone()
    return _card(row) if row else None


def create_from_quote(db_path, vault_root, case_id, doc_id, page_no, config):
    quote = " ".join(str(config.get("quote_text") or "").split())
    if not quote:
        raise UserError("摘录内容为空，无法制作闪卡")
    conn = src.open_project(db_path, case_id)
    try:
        owner, source = academic_records.load_source(conn, doc_id, vault_root)
        if owner != case_id:
            raise UserError(f"文献不属于本课题: {doc_id}")
        page = source.require_page(page_no)
        row = src.case_row(conn, case_id)
        style = citations.normalise_style(config.get("style"), row["citation_style"])
        inline = citations.inline_citation(source, page, style)
        prompt = str(config.get("front_prompt") or "").strip()
        short = quote if len(quote) <= 60 else quote[:60] + "…"
        words = ui_words.pick(WORDS, config.get("ui_lang"))
        front = prompt or words["quote_front"].format(quote=short)
        back = f"> {quote}\n\n{inline}"
        deck = config.get("deck_name")
        deck = deck_for(conn, case_id, "quote_deck", config.get("ui_lang")) if deck is None else str(deck)
        card_id = insert_card(conn, case_id, doc_id, page, deck, "qa", front, back, ui_lang=config.get("ui_lang"))
        return {"card": _get(conn, card_id), "id": card_id}
    finally:
        conn.close()


def list_cards(db_path, case_id, deck):
    conn = src.open_project(db_path, case_id)
    try:
        cards = _cards(conn, case_id, deck)
        return {"cards": cards, "total_count": len(cards)}
    finally:
        conn.close()


def harvest(db_path, vault_root, case_id, doc_id, deck, ui_lang=None):
    words = ui_words.pick(WORDS, ui_lang)
    conn = src.open_project(db_path, case_id)
    try:
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
        if doc_id:
            sources = [s for s in sources if s.doc_id == doc_id]
            if not sources:
                raise UserError(f"文献不属于本课题: {doc_id}")
        style = citations.normalise_style(None, src.case_row(conn, case_id)["citation_style"])
        seen = {(r[0], r[1]) for r in conn.execute(
            "SELECT front_md, back_md FROM academic_flashcards WHERE case_id = ?", (case_id,))}
        deck = deck or deck_for(conn, case_id, "default_deck", ui_lang)  # one deck for the whole harvest
        created = 0
        conn.execute("BEGIN IMMEDIATE")
        try:
            for s in sources:
                for p in s.pages:
                    for sentence in src.sentences(p.text):
                        term = src.definition_term(sentence)
                        if term:
                            kind, values, card_type = "term_front", {"term": term}, "qa"
                        elif src.is_formula(sentence):
                            kind, values, card_type = "formula_front", {"title": s.title[:20]}, "formula_derivation"
                        else:
                            continue
                        front = words[kind].format(**values)
                        back = f"{sentence}\n\n{citations.inline_citation(s, p, style)}"
                        # A sentence harvested before, in whichever language its front was, is not again.
                        if any((WORDS[kind][lang].format(**values), back) in seen for lang in ui_words.LANGS):
                            continue
                        seen.add((front, back))
                        insert_card(conn, case_id, s.doc_id, p, deck, card_type, front, back)
                        created += 1
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        cards = _cards(conn, case_id)
        return {"cards": cards, "created_count": created, "total_count": len(cards)}
    finally:
        conn.close()


def rate(db_path, card_id, level_text):
    try:
        level = int(level_text)
    except (TypeError, ValueError):
        level = None
    if level not in REVIEW_AFTER_S:
        raise UserError(f"掌握度只能是 0、1 或 2，收到: {level_text}")
    conn = connect(db_path)
    conn.row_factory = sqlite3.Row
    try:
        due = src.utc_now_text(REVIEW_AFTER_S[level])
        changed = conn.execute("UPDATE academic_flashcards SET mastery_level = ?, next_review_at = ? WHERE id = ?",
                               (level, due, card_id)).rowcount
        if not changed:
            raise UserError(f"闪卡不存在: {card_id}")
        return {"card": _get(conn, card_id), "id": card_id, "mastery_level": level, "next_review_at": due}
    finally:
        conn.close()


def delete(db_path, card_id):
    conn = connect(db_path)
    try:
        n = conn.execute("DELETE FROM academic_flashcards WHERE id = ?", (card_id,)).rowcount
        return {"deleted": n, "id": card_id}
    finally:
        conn.close()


# ---------------------------------------------------------------- exports

_DISPLAY = src.lazy_re(r"\$\$(.+?)\$\$", re.S)
_INLINE = src.lazy_re(r"(?<![\\$])\$(?!\$)([^$\n]+?)\$")


def mathjax(text):
    """$$…$$ → \\[…\\] and $…$ → \\(…\\), as Anki's MathJax expects."""
    text = _DISPLAY.sub(lambda m: "\\[" + m.group(1) + "\\]", text or "")
    return _INLINE.sub(lambda m: "\\(" + m.group(1) + "\\)", text)


def field_html(text):
    """A card side as one Anki field: HTML-escaped outside math, lines as <br>."""
    parts = re.split(r"(\\\[.+?\\\]|\\\(.+?\\\))", mathjax(text), flags=re.S)
    out = []
    for i, part in enumerate(parts):
        out.append(part if i % 2 else html.escape(part, quote=False))
    return "".join(out).replace("\r\n", "\n").replace("\n", "<br>").replace("\t", " ")


def _source_tag(card):
    return "vantrel" + (f"::p{card['seq_page_num']}" if card.get("seq_page_num") else "")


def tsv_text(cards):
    lines = ["#separator:tab", "#html:true", "#tags column:3"]
    for c in cards:
        lines.append("\t".join([field_html(c["front_md"]), field_html(c["back_md"]),
                                re.sub(r"\s+", "_", c["deck_name"]) + " " + _source_tag(c)]))
    return "\n".join(lines) + "\n"


def obsidian_text(cards):
    out = []
    for deck in dict.fromkeys(c["deck_name"] for c in cards):
        tag = re.sub(r"[\s#]+", "_", deck)
        out.append(f"#flashcards/{tag}\n")
        for c in cards:
            if c["deck_name"] != deck:
                continue
            front = c["front_md"].strip()
            back = c["back_md"].strip()
            out.append(f"{front}\n?\n{back}\n")
    return "\n".join(out)


def _write_anki_collection(path, cards, ui_lang=None):
    now = int(time.time())
    conn = sqlite3.connect(path)
    try:
        conn.executescript("""
CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null,
  ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null,
  models text not null, decks text not null, dconf text not null, tags text not null);
CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null,
  usn integer not null, tags text not null, flds text not null, sfld integer not null, csum integer not null,
  flags integer not null, data text not null);
CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null,
  mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not null,
  ivl integer not null, factor integer not null, reps integer not null, lapses integer not null,
  left integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null);
CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ivl integer not null,
  lastIvl integer not null, factor integer not null, time integer not null, type integer not null);
CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null);
CREATE INDEX ix_notes_usn on notes (usn);
CREATE INDEX ix_cards_usn on cards (usn);
CREATE INDEX ix_revlog_usn on revlog (usn);
CREATE INDEX ix_cards_nid on cards (nid);
CREATE INDEX ix_cards_sched on cards (did, queue, due);
CREATE INDEX ix_revlog_cid on revlog (cid);
CREATE INDEX ix_notes_csum on notes (csum);
""")
        model_id = 1700000000000
        deck_ids = {}
        for c in cards:
            if c["deck_name"] not in deck_ids:
                deck_ids[c["deck_name"]] = 1700000000001 + len(deck_ids)

        def deck(did, name):
            return {"id": did, "name": name, "mod": now, "usn": -1, "collapsed": False, "desc": "",
                    "dyn": 0, "conf": 1, "extendNew": 10, "extendRev": 50, "newToday": [0, 0],
                    "revToday": [0, 0], "lrnToday": [0, 0], "timeToday": [0, 0]}

        decks = {"1": deck(1, "Default")}
        decks.update({str(did): deck(did, name) for name, did in deck_ids.items()})
        field = {"sticky": False, "rtl": False, "font": "Arial", "size": 20, "media": []}
        models = {str(model_id): {
            "id": model_id, "name": WORDS["note_type"][ui_words.lang_of(ui_lang)], "type": 0, "mod": now, "usn": -1, "sortf": 0,
            "did": next(iter(deck_ids.values()), 1), "tags": [], "vers": [], "req": [[0, "any", [0]]],
            "flds": [dict(field, name="Front", ord=0), dict(field, name="Back", ord=1)],
            "tmpls": [{"name": "Card 1", "ord": 0, "qfmt": "{{Front}}",
                       "afmt": "{{FrontSide}}<hr id=answer>{{Back}}", "did": None, "bqfmt": "", "bafmt": ""}],
            "css": ".card { font-family: sans-serif; font-size: 18px; text-align: left; }",
            "latexPre": "\\documentclass[12pt]{article}\n\\begin{document}\n",
            "latexPost": "\\end{document}"}}
        dconf = {"1": {"id": 1, "name": "Default", "mod": 0, "usn": 0, "maxTaken": 60, "autoplay": True,
                       "timer": 0, "replayq": True, "dyn": False,
                       "new": {"delays": [1, 10], "ints": [1, 4, 7], "initialFactor": 2500, "order": 1,
                               "perDay": 20, "bury": True, "separate": True},
                       "rev": {"perDay": 200, "ease4": 1.3, "fuzz": 0.05, "maxIvl": 36500, "ivlFct": 1,
                               "bury": True, "minSpace": 1},
                       "lapse": {"delays": [10], "mult": 0, "minInt": 1, "leechFails": 8, "leechAction": 0}}}
        conf = {"activeDecks": [1], "curDeck": 1, "newSpread": 0, "collapseTime": 1200, "timeLim": 0,
                "estTimes": True, "dueCounts": True, "curModel": str(model_id), "nextPos": len(cards) + 1,
                "sortType": "noteFld", "sortBackwards": False, "addToCur": True}
        conn.execute("INSERT INTO col VALUES (1, ?, ?, ?, 11, 0, 0, 0, ?, ?, ?, ?, '{}')",
                     (now, now * 1000, now * 1000, json.dumps(conf), json.dumps(models, ensure_ascii=False),
                      json.dumps(decks, ensure_ascii=False), json.dumps(dconf)))
        for i, c in enumerate(cards):
            nid = now * 1000 + i
            front, back = field_html(c["front_md"]), field_html(c["back_md"])
            sort_text = re.sub(r"<[^>]+>", "", front)
            csum = int(hashlib.sha1(sort_text.encode("utf-8")).hexdigest()[:8], 16)
            guid = hashlib.sha1(c["id"].encode("utf-8")).hexdigest()[:10]
            conn.execute("INSERT INTO notes VALUES (?, ?, ?, ?, -1, ?, ?, ?, ?, 0, '')",
                         (nid, guid, model_id, now, " " + _source_tag(c) + " ", front + "\x1f" + back,
                          sort_text, csum))
            conn.execute("INSERT INTO cards VALUES (?, ?, ?, 0, ?, -1, 0, 0, ?, 0, 0, 0, 0, 0, 0, 0, 0, '')",
                         (nid, nid, deck_ids[c["deck_name"]], now, i + 1))
        conn.commit()
    finally:
        conn.close()


def apkg_into(path, cards, ui_lang=None):
    with tempfile.TemporaryDirectory(dir=os.path.dirname(path)) as tmp:
        col = os.path.join(tmp, "collection.anki2")
        _write_anki_collection(col, cards, ui_lang)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(col, "collection.anki2")
            z.writestr("media", "{}")


def export(db_path, case_id, output, fmt, deck, ui_lang=None):
    if fmt not in ("apkg", "tsv", "md"):
        raise UserError(f"不支持的闪卡导出格式: {fmt}（可选 apkg、tsv、md）")
    target = writers.check_target(output)
    conn = src.open_project(db_path, case_id)
    try:
        cards = _cards(conn, case_id, deck)
    finally:
        conn.close()
    if not cards:
        raise UserError("没有可导出的闪卡")
    if fmt == "apkg":
        writers.write_bytes_from(target, lambda tmp: apkg_into(tmp, cards, ui_lang))
    elif fmt == "tsv":
        writers.write_text(target, tsv_text(cards))
    else:
        writers.write_text(target, obsidian_text(cards))
    return {"card_count": len(cards), "output_path": target, "format": fmt}

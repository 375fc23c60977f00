"""Command-line verbs of deliverables and study aids (added to core.cli's parser).

  academic-generate-deliverable --case-id C --doc-kind K [--style S] [--ui-lang zh|en|ja]
      (the skeleton's headings and sentences in the interface's language; Chinese by default)
  academic-export-deliverable --case-id C --output P --format F --config-stdin
      {doc_kind, title, content_markdown, citation_style, block_on_hallucination, ui_lang}
  academic-cite-page --doc-id D --config-stdin [--page-no N] [--style S] [--indirect]
      {quote_text, style, indirect, ui_lang}
  academic-append-note --case-id C --doc-id D --page-no N --config-stdin {quote_text, note_comment, style, ui_lang}
  academic-export-bibtex --case-id C [--output P]
  academic-validate-citations --case-id C --config-stdin {content_markdown}
  academic-bib-sync --case-id C
  academic-create-flashcard --case-id C --doc-id D --page-no N --config-stdin
      {quote_text, front_prompt, deck_name, style, ui_lang}
  academic-flashcards-list --case-id C [--deck-name N]
  academic-flashcards-autogen --case-id C [--doc-id D] [--deck-name N] [--ui-lang zh|en|ja]
  academic-flashcard-mastery --card-id K --mastery-level L
  academic-flashcard-delete --card-id K
  academic-flashcards-export --case-id C --output P --format apkg|tsv|md [--deck-name N] [--ui-lang zh|en|ja]
  academic-feynman-intuition --case-id C --doc-id D --page-start N --config-stdin [--page-end M] {llm, ui_lang}
  academic-feynman-teachback --case-id C --doc-id D --page-no N --config-stdin
      {learner_explanation, auto_create_flashcard, llm, ui_lang}
  academic-synthesis-get --case-id C [--ui-lang zh|en|ja]
  academic-synthesis-run --case-id C [--no-rebuild] [--ui-lang zh|en|ja]
  deliverable-export-markdown --case-id C --output P --config-stdin
      {doc_kind, title, content_markdown, lawyer_profile}
  deliverable-outline --case-id C --config-stdin {vlm, options, lawyer_profile, params, ui_lang}
  deliverable-draft / deliverable-revise --case-id C --deliverable-id D --config-stdin (the same)
  deliverable-lint --case-id C --config-stdin {doc_kind, content_markdown, table_rows, ui_lang}: format and citations
  deliverable-export-docx --deliverable-id D --output P --config-stdin {lawyer_profile}

`llm` and `vlm` name an OpenAI-compatible endpoint ({base_url, model, api_key, …}) or are null.
"""

import json
import os

# Each verb's failure label and options (flag -> kind: "req" required text, "opt" optional text,
# "int" required integer, "optint", "flag" store_true): the table academic_verbs.json beside this
# file, which the core's tests check its calls against.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "academic_verbs.json"),
          encoding="utf-8") as _f:
    _VERBS = json.load(_f)["verbs"]
LABELS = {verb: spec["label"] for verb, spec in _VERBS.items()}
VERBS = tuple(LABELS)
_OPTIONS = {verb: list(spec["options"].items()) for verb, spec in _VERBS.items()}


def add_parsers(sub):
    for verb, options in _OPTIONS.items():
        p = sub.add_parser(verb)
        for flag, kind in options:
            if kind == "flag":
                p.add_argument(flag, action="store_true")
            elif kind in ("int", "optint"):
                p.add_argument(flag, type=int, required=kind == "int")
            else:
                p.add_argument(flag, required=kind == "req")
        p.add_argument("--config-stdin", action="store_true")


# verb -> (module, handler(module, args, db, vault_root, config, opt))
_HANDLERS = {
    "academic-generate-deliverable": ("academic", lambda m, a, db, v, c, o: m.generate(
        db, v, a.case_id, a.doc_kind, o("style"), o("ui_lang") or "zh")),
    "academic-export-deliverable": ("academic", lambda m, a, db, v, c, o: m.export_deliverable(
        db, v, a.case_id, a.output, a.format, c)),
    "academic-cite-page": ("academic", lambda m, a, db, v, c, o: m.cite_page(
        db, v, a.doc_id, a.page_no, o("style"), c)),
    "academic-append-note": ("academic", lambda m, a, db, v, c, o: m.append_note(
        db, v, a.case_id, a.doc_id, a.page_no, c)),
    "academic-export-bibtex": ("academic", lambda m, a, db, v, c, o: m.export_bibtex(
        db, v, a.case_id, a.output or None)),
    "academic-validate-citations": ("academic", lambda m, a, db, v, c, o: m.validate(db, v, a.case_id, c)),
    "academic-bib-sync": ("academic_records", lambda m, a, db, v, c, o: m.bib_sync(db, v, a.case_id)),
    "academic-create-flashcard": ("flashcards", lambda m, a, db, v, c, o: m.create_from_quote(
        db, v, a.case_id, a.doc_id, a.page_no, c)),
    "academic-flashcards-list": ("flashcards", lambda m, a, db, v, c, o: m.list_cards(
        db, a.case_id, o("deck_name"))),
    "academic-flashcards-autogen": ("flashcards", lambda m, a, db, v, c, o: m.harvest(
        db, v, a.case_id, o("doc_id"), o("deck_name"), o("ui_lang"))),
    "academic-flashcard-mastery": ("flashcards", lambda m, a, db, v, c, o: m.rate(db, a.card_id, a.mastery_level)),
    "academic-flashcard-delete": ("flashcards", lambda m, a, db, v, c, o: m.delete(db, a.card_id)),
    "academic-flashcards-export": ("flashcards", lambda m, a, db, v, c, o: m.export(
        db, a.case_id, a.output, a.format, o("deck_name"), o("ui_lang"))),
    "academic-feynman-intuition": ("feynman", lambda m, a, db, v, c, o: m.intuition(
        db, v, a.case_id, a.doc_id, a.page_start, a.page_end, c)),
    "academic-feynman-teachback": ("feynman", lambda m, a, db, v, c, o: m.teachback(
        db, v, a.case_id, a.doc_id, a.page_no, c)),
    "academic-synthesis-get": ("synthesis", lambda m, a, db, v, c, o: m.get(db, v, a.case_id, o("ui_lang"))),
    "academic-synthesis-run": ("synthesis", lambda m, a, db, v, c, o: m.run(db, v, a.case_id, not a.no_rebuild, o("ui_lang"))),
    "deliverable-export-markdown": ("drafts", lambda m, a, db, v, c, o: m.export_markdown(
        db, a.case_id, a.output, c)),
    "deliverable-outline": ("drafts", lambda m, a, db, v, c, o: m.outline(db, v, a.case_id, c)),
    "deliverable-draft": ("drafts", lambda m, a, db, v, c, o: m.draft(db, v, a.case_id, a.deliverable_id, c)),
    "deliverable-revise": ("drafts", lambda m, a, db, v, c, o: m.revise(db, v, a.case_id, a.deliverable_id, c)),
    "deliverable-lint": ("drafts", lambda m, a, db, v, c, o: m.lint(db, v, a.case_id, c)),
    "deliverable-export-docx": ("drafts", lambda m, a, db, v, c, o: m.export_record(
        db, a.deliverable_id, a.output, c)),
}


def run(args, vault_root, stdin_config):
    import importlib
    module, handler = _HANDLERS[args.verb]
    # Only the verb's own module is imported: a quote citation is one short process.
    mod = importlib.import_module("core." + module)
    config = stdin_config() if args.config_stdin else {}

    def opt(name):
        value = getattr(args, name, None)
        return value.strip() if isinstance(value, str) and value.strip() else None

    return handler(mod, args, args.db, vault_root, config, opt)

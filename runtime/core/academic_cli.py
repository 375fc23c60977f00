"""Command-line verbs of deliverables and study aids (added to core.cli's parser).

  academic-generate-deliverable --case-id C --doc-kind K [--style S]
  academic-export-deliverable --case-id C --output P --format F --config-stdin
      {doc_kind, title, content_markdown, citation_style, block_on_hallucination}
  academic-cite-page --doc-id D --config-stdin [--page-no N] [--style S] [--indirect]
      {quote_text, style, indirect}
  academic-append-note --case-id C --doc-id D --page-no N --config-stdin {quote_text, note_comment, style}
  academic-export-bibtex --case-id C [--output P]
  academic-validate-citations --case-id C --config-stdin {content_markdown}
  academic-bib-sync --case-id C
  academic-create-flashcard --case-id C --doc-id D --page-no N --config-stdin
      {quote_text, front_prompt, deck_name, style}
  academic-flashcards-list --case-id C [--deck-name N]
  academic-flashcards-autogen --case-id C [--doc-id D] [--deck-name N]
  academic-flashcard-mastery --card-id K --mastery-level L
  academic-flashcard-delete --card-id K
  academic-flashcards-export --case-id C --output P --format apkg|tsv|md [--deck-name N]
  academic-feynman-intuition --case-id C --doc-id D --page-start N --config-stdin [--page-end M] {llm}
  academic-feynman-teachback --case-id C --doc-id D --page-no N --config-stdin
      {learner_explanation, auto_create_flashcard, llm}
  academic-synthesis-get --case-id C
  academic-synthesis-run --case-id C [--no-rebuild]
  deliverable-export-markdown --case-id C --output P --config-stdin
      {doc_kind, title, content_markdown, lawyer_profile}
  deliverable-outline --case-id C --config-stdin {vlm, options, lawyer_profile, params}
  deliverable-draft / deliverable-revise --case-id C --deliverable-id D --config-stdin (the same)
  deliverable-lint --case-id C --config-stdin {doc_kind, content_markdown, table_rows}
  deliverable-export-docx --deliverable-id D --output P --config-stdin {lawyer_profile}

`llm` and `vlm` name an OpenAI-compatible endpoint ({base_url, model, api_key, …}) or are null.
"""

LABELS = {
    "academic-generate-deliverable": "生成学术交付物失败",
    "academic-export-deliverable": "导出学术交付物失败",
    "academic-cite-page": "格式化引注失败",
    "academic-append-note": "追加精读笔记失败",
    "academic-export-bibtex": "导出 BibTeX 失败",
    "academic-validate-citations": "引注核验失败",
    "academic-bib-sync": "提取文献书目失败",
    "academic-create-flashcard": "生成闪卡失败",
    "academic-flashcards-list": "读取闪卡失败",
    "academic-flashcards-autogen": "提取闪卡失败",
    "academic-flashcard-mastery": "更新掌握度失败",
    "academic-flashcard-delete": "删除闪卡失败",
    "academic-flashcards-export": "导出闪卡失败",
    "academic-feynman-intuition": "生成费曼讲义失败",
    "academic-feynman-teachback": "费曼自述批改失败",
    "academic-synthesis-get": "读取综述失败",
    "academic-synthesis-run": "生成综述失败",
    "deliverable-export-markdown": "导出 Word 失败",
    "deliverable-outline": "生成大纲失败",
    "deliverable-draft": "生成文稿失败",
    "deliverable-revise": "修订文稿失败",
    "deliverable-lint": "格式检查失败",
    "deliverable-export-docx": "导出 Word 失败",
}
VERBS = tuple(LABELS)

# verb -> options: (flag, kind) with kind "req" (required text), "opt" (optional text),
# "int" (required integer), "optint", "flag" (store_true)
_OPTIONS = {
    "academic-generate-deliverable": [("--case-id", "req"), ("--doc-kind", "req"), ("--style", "opt")],
    "academic-export-deliverable": [("--case-id", "req"), ("--output", "req"), ("--format", "req")],
    "academic-cite-page": [("--doc-id", "req"), ("--page-no", "optint"), ("--style", "opt"), ("--indirect", "flag")],
    "academic-append-note": [("--case-id", "req"), ("--doc-id", "req"), ("--page-no", "int")],
    "academic-export-bibtex": [("--case-id", "req"), ("--output", "opt")],
    "academic-validate-citations": [("--case-id", "req")],
    "academic-bib-sync": [("--case-id", "req")],
    "academic-create-flashcard": [("--case-id", "req"), ("--doc-id", "req"), ("--page-no", "int")],
    "academic-flashcards-list": [("--case-id", "req"), ("--deck-name", "opt")],
    "academic-flashcards-autogen": [("--case-id", "req"), ("--doc-id", "opt"), ("--deck-name", "opt")],
    "academic-flashcard-mastery": [("--card-id", "req"), ("--mastery-level", "req")],
    "academic-flashcard-delete": [("--card-id", "req")],
    "academic-flashcards-export": [("--case-id", "req"), ("--output", "req"), ("--format", "req"),
                                   ("--deck-name", "opt")],
    "academic-feynman-intuition": [("--case-id", "req"), ("--doc-id", "req"), ("--page-start", "int"),
                                   ("--page-end", "optint")],
    "academic-feynman-teachback": [("--case-id", "req"), ("--doc-id", "req"), ("--page-no", "int")],
    "academic-synthesis-get": [("--case-id", "req")],
    "academic-synthesis-run": [("--case-id", "req"), ("--no-rebuild", "flag")],
    "deliverable-export-markdown": [("--case-id", "req"), ("--output", "req")],
    "deliverable-outline": [("--case-id", "req")],
    "deliverable-draft": [("--case-id", "req"), ("--deliverable-id", "req")],
    "deliverable-revise": [("--case-id", "req"), ("--deliverable-id", "req")],
    "deliverable-lint": [("--case-id", "req")],
    "deliverable-export-docx": [("--deliverable-id", "req"), ("--output", "req")],
}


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


def run(args, vault_root, stdin_config):
    from core import academic, academic_records, drafts, feynman, flashcards, synthesis
    verb = args.verb
    db = args.db
    config = stdin_config() if args.config_stdin else {}

    def opt(name):
        value = getattr(args, name, None)
        return value.strip() if isinstance(value, str) and value.strip() else None

    if verb == "academic-generate-deliverable":
        return academic.generate(db, vault_root, args.case_id, args.doc_kind, opt("style"))
    if verb == "academic-export-deliverable":
        return academic.export_deliverable(db, vault_root, args.case_id, args.output, args.format, config)
    if verb == "academic-cite-page":
        return academic.cite_page(db, vault_root, args.doc_id, args.page_no, opt("style"), config)
    if verb == "academic-append-note":
        return academic.append_note(db, vault_root, args.case_id, args.doc_id, args.page_no, config)
    if verb == "academic-export-bibtex":
        return academic.export_bibtex(db, vault_root, args.case_id, opt("output"))
    if verb == "academic-validate-citations":
        return academic.validate(db, vault_root, args.case_id, config)
    if verb == "academic-bib-sync":
        return academic_records.bib_sync(db, vault_root, args.case_id)
    if verb == "academic-create-flashcard":
        return flashcards.create_from_quote(db, vault_root, args.case_id, args.doc_id, args.page_no, config)
    if verb == "academic-flashcards-list":
        return flashcards.list_cards(db, args.case_id, opt("deck_name"))
    if verb == "academic-flashcards-autogen":
        return flashcards.harvest(db, vault_root, args.case_id, opt("doc_id"), opt("deck_name"))
    if verb == "academic-flashcard-mastery":
        return flashcards.rate(db, args.card_id, args.mastery_level)
    if verb == "academic-flashcard-delete":
        return flashcards.delete(db, args.card_id)
    if verb == "academic-flashcards-export":
        return flashcards.export(db, args.case_id, args.output, args.format, opt("deck_name"))
    if verb == "academic-feynman-intuition":
        return feynman.intuition(db, vault_root, args.case_id, args.doc_id, args.page_start, args.page_end, config)
    if verb == "academic-feynman-teachback":
        return feynman.teachback(db, vault_root, args.case_id, args.doc_id, args.page_no, config)
    if verb == "academic-synthesis-get":
        return synthesis.get(db, vault_root, args.case_id)
    if verb == "academic-synthesis-run":
        return synthesis.run(db, vault_root, args.case_id, not args.no_rebuild)
    if verb == "deliverable-export-markdown":
        return drafts.export_markdown(db, args.case_id, args.output, config)
    if verb == "deliverable-outline":
        return drafts.outline(db, vault_root, args.case_id, config)
    if verb == "deliverable-draft":
        return drafts.draft(db, vault_root, args.case_id, args.deliverable_id, config)
    if verb == "deliverable-revise":
        return drafts.revise(db, vault_root, args.case_id, args.deliverable_id, config)
    if verb == "deliverable-lint":
        return drafts.lint(config)
    if verb == "deliverable-export-docx":
        return drafts.export_record(db, args.deliverable_id, args.output, config)
    raise AssertionError(verb)

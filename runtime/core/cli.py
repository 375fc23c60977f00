"""Command line of the analysis sidecar.

  python3 -m core.cli --db <database> [--vault-root <root>] <verb> [options]

Verbs of the import:
  ingest --case-id C --output-dir RUN --source-file IN [--replace] [--submitting-party X]
         [--party-reason X] [--material-role X] [--pinned-folder-key X]
  extract --case-id C --mode rules [--event-stream] [--parties-only] [--reconcile] [--ui-lang zh|en|ja]
        (the progress lines in the interface's language; Chinese by default)
  unpack-zip --zip-path Z --staging-dir D   ({files}, with {refused: {cause, member, count, error}}
                                            when the archive is refused)
  filing-scan-incremental --case-id C [--target-dir T]
  filing-finalize-incremental --case-id C [--target-dir T]

Verbs of deliverables and study aids: see core.academic_cli.

Verbs of the case analysis (model modes read {case_id, security_level, vlm, options} from
standard input with --config-stdin):
  extract --case-id C --mode llm [--event-stream] --config-stdin
  analyze --case-id C --mode rules|llm [--event-stream] [--config-stdin] [--ui-lang zh|en|ja]
        (the rules' findings and the progress lines in the interface's language, and the language
        the model is asked to write in; Chinese by default)
  case-profile --case-id C
  correct-term --case-id C            (standard input: {"wrong_text", "correct_text"})
  case-graph --case-id C --config-stdin [--force]

Verbs of the reader and search:
  embed --case-id C --provider P [--model M] [--base-url U] [--force] [--config-stdin]
        (with --config-stdin, standard input holds the endpoint the core admitted:
        {"base_url", "model", "api_key", "network_scope"})

Verbs of redaction and reports:
  redact-scan --case-id C
  redact-export --case-id C --mode single_md|single_docx|folder_md --output PATH [--no-summary]
                [--ui-lang zh|en|ja]
  redact-backup --case-id C --output PATH [--ui-lang zh|en|ja]
        (the bundle's and the map's own words in the interface's language; Chinese by default)
  redact-restore-text --case-id C        (standard input holds {"text": T}, read to its end)
  redact-restore-file --case-id C --input IN --output OUT
  export --case-id C --report KIND --format docx|md|csv --output PATH [--ui-lang zh|en|ja]
        (the report's own words in the interface's language; Chinese by default)

Verbs of the organisation (a JSON object on standard input where marked *):
  organize-catalogs --case-id C --config-stdin *
  organize-propose --case-id C --mode rules|llm [--ui-lang zh|en|ja] --config-stdin *
        (the rules' rationale in the interface's language; a model's as it wrote it)
  organize-apply --case-id C [--ui-lang zh|en|ja] *
  filing-propose --case-id C [--profile P] [--lang L] [--side S] [--minimal]
  filing-export --case-id C --target-dir T --config-stdin * [--profile P] [--lang L] [--side S]
                [--minimal] [--md-only]
  filing-audit --target-dir T [--lang L] [--write-report] [--ui-lang L]
  semantic-organize-propose --case-id C --config-stdin *
  semantic-organize-saved --case-id C
  semantic-organize-apply --case-id C *
  semantic-organize-export --case-id C --target-dir T --config-stdin *

Verbs of the live lecture companion (a JSON object on standard input):
  live-companion-match --case-id C --limit N --config-stdin
  live-companion-quick-explain --case-id C --doc-id D --page-no P --config-stdin
  live-companion-finalize --case-id C --config-stdin
        (the explanation's, digest's, cards' and deck's own words in the object's "ui_lang";
        Chinese by default)

One-shot verbs print exactly one JSON value on standard output and exit 0; a failure exits 1
with a short Chinese sentence as the last line of standard error (SQLite's "database is
locked" passes through unchanged). Only verbs given --config-stdin, and redact-restore-text,
read standard input; a model endpoint's key arrives there only. The redaction verbs never print
a dictionary text on standard error.
"""

import argparse
import json
import os
import sqlite3
import sys

from core import academic_cli, jsonlimit


class _OneVerb:
    """Registers the sub-parser of one verb only: building all of them costs more than the work
    of a short verb such as ingesting a small file."""

    def __init__(self, sub, verb):
        self._sub = sub
        self._verb = verb

    def add_parser(self, name, **kwargs):
        if self._verb is None or name == self._verb:
            return self._sub.add_parser(name, **kwargs)
        return _Unused()


class _Unused:
    def add_argument(self, *args, **kwargs):
        return None


def _verb_of(argv):
    """The verb of a command line (the first word after the global options), or None."""
    it = iter(argv or [])
    for a in it:
        if a in ("--db", "--vault-root"):
            next(it, None)
        elif not a.startswith("-"):
            return a
        elif a in ("-h", "--help") or not a.startswith(("--db=", "--vault-root=")):
            return None
    return None


def _parser(only=None):
    p = argparse.ArgumentParser(prog="core.cli")
    p.add_argument("--db", required=True)
    p.add_argument("--vault-root")
    choices = p.add_subparsers(dest="verb", required=True)
    sub = _OneVerb(choices, only)

    ing = sub.add_parser("ingest")
    ing.add_argument("--case-id", required=True)
    ing.add_argument("--output-dir", required=True)
    ing.add_argument("--source-file", required=True)
    ing.add_argument("--replace", action="store_true")
    for flag in ("--submitting-party", "--party-reason", "--material-role", "--pinned-folder-key"):
        ing.add_argument(flag)

    ext = sub.add_parser("extract")
    ext.add_argument("--case-id", required=True)
    ext.add_argument("--mode", required=True)
    ext.add_argument("--event-stream", action="store_true")
    ext.add_argument("--parties-only", action="store_true")
    ext.add_argument("--reconcile", action="store_true")
    ext.add_argument("--config-stdin", action="store_true")
    ext.add_argument("--ui-lang", default="zh")

    ana = sub.add_parser("analyze")
    ana.add_argument("--case-id", required=True)
    ana.add_argument("--mode", required=True)
    ana.add_argument("--event-stream", action="store_true")
    ana.add_argument("--config-stdin", action="store_true")
    ana.add_argument("--ui-lang", default="zh")

    for verb in ("case-profile", "correct-term"):
        sub.add_parser(verb).add_argument("--case-id", required=True)
    graph = sub.add_parser("case-graph")
    graph.add_argument("--case-id", required=True)
    graph.add_argument("--config-stdin", action="store_true")
    graph.add_argument("--force", action="store_true")

    unz = sub.add_parser("unpack-zip")
    unz.add_argument("--zip-path", required=True)
    unz.add_argument("--staging-dir", required=True)

    for verb in ("filing-scan-incremental", "filing-finalize-incremental"):
        sc = sub.add_parser(verb)
        sc.add_argument("--case-id", required=True)
        sc.add_argument("--target-dir")

    emb = sub.add_parser("embed")
    emb.add_argument("--case-id", required=True)
    emb.add_argument("--provider", required=True)
    emb.add_argument("--model")
    emb.add_argument("--base-url")
    emb.add_argument("--force", action="store_true")
    emb.add_argument("--config-stdin", action="store_true")
    academic_cli.add_parsers(sub)

    for verb in ("redact-scan", "redact-restore-text"):
        sub.add_parser(verb).add_argument("--case-id", required=True)
    rex = sub.add_parser("redact-export")
    rex.add_argument("--case-id", required=True)
    rex.add_argument("--mode", required=True)
    rex.add_argument("--output", required=True)
    rex.add_argument("--no-summary", action="store_true")
    rex.add_argument("--ui-lang", default="zh")
    rbk = sub.add_parser("redact-backup")
    rbk.add_argument("--case-id", required=True)
    rbk.add_argument("--output", required=True)
    rbk.add_argument("--ui-lang", default="zh")
    rrf = sub.add_parser("redact-restore-file")
    rrf.add_argument("--case-id", required=True)
    rrf.add_argument("--input", required=True)
    rrf.add_argument("--output", required=True)
    rep = sub.add_parser("export")
    rep.add_argument("--case-id", required=True)
    rep.add_argument("--report", required=True)
    rep.add_argument("--format", required=True)
    rep.add_argument("--output", required=True)
    rep.add_argument("--ui-lang", default="zh")

    for verb in ("organize-catalogs", "organize-apply", "semantic-organize-propose", "semantic-organize-saved",
                 "semantic-organize-apply"):
        v = sub.add_parser(verb)
        v.add_argument("--case-id", required=True)
        v.add_argument("--config-stdin", action="store_true")
        if verb == "organize-apply":
            v.add_argument("--ui-lang", default="zh")
    op = sub.add_parser("organize-propose")
    op.add_argument("--case-id", required=True)
    op.add_argument("--mode", default="rules")
    op.add_argument("--ui-lang", default="zh")
    op.add_argument("--config-stdin", action="store_true")
    for verb in ("filing-propose", "filing-export"):
        fp = sub.add_parser(verb)
        fp.add_argument("--case-id", required=True)
        for flag in ("--profile", "--lang", "--side"):
            fp.add_argument(flag)
        fp.add_argument("--minimal", action="store_true")
        if verb == "filing-export":
            fp.add_argument("--target-dir", required=True)
            fp.add_argument("--config-stdin", action="store_true")
            fp.add_argument("--md-only", action="store_true")
    fa = sub.add_parser("filing-audit")
    fa.add_argument("--target-dir", required=True)
    fa.add_argument("--lang")
    fa.add_argument("--write-report", action="store_true")
    fa.add_argument("--ui-lang")
    se = sub.add_parser("semantic-organize-export")
    se.add_argument("--case-id", required=True)
    se.add_argument("--target-dir", required=True)
    se.add_argument("--config-stdin", action="store_true")
    lm = sub.add_parser("live-companion-match")
    lm.add_argument("--case-id", required=True)
    lm.add_argument("--limit", type=int, default=3)
    lm.add_argument("--config-stdin", action="store_true")
    lq = sub.add_parser("live-companion-quick-explain")
    lq.add_argument("--case-id", required=True)
    lq.add_argument("--doc-id", required=True)
    lq.add_argument("--page-no", type=int, required=True)
    lq.add_argument("--config-stdin", action="store_true")
    lf = sub.add_parser("live-companion-finalize")
    lf.add_argument("--case-id", required=True)
    lf.add_argument("--config-stdin", action="store_true")
    if only is not None and only not in choices.choices:
        return _parser()  # an unknown verb is refused with the whole list
    return p


def _stdin_config():
    """The JSON object on standard input (the configuration of --config-stdin)."""
    from core.store import UserError
    try:
        config = jsonlimit.loads(sys.stdin.read() or "{}")
    except ValueError:
        raise UserError("标准输入的配置不是 JSON") from None
    if not isinstance(config, dict):
        raise UserError("标准输入的配置不是 JSON 对象")
    return config


def _vault_root(args):
    root = args.vault_root or os.environ.get("VANTREL_VAULT_ROOT") or os.environ.get("PM_VAULT_ROOT") or os.getcwd()
    return os.path.abspath(root)


def run(args):
    if args.verb == "ingest":
        from core.ingest import ingest
        prov = {"submitting_party": args.submitting_party, "party_reason": args.party_reason,
                "material_role": args.material_role, "pinned_folder_key": args.pinned_folder_key}
        prov = {k: v.strip() for k, v in prov.items() if isinstance(v, str) and v.strip()}
        return ingest(args.db, _vault_root(args), args.case_id, args.output_dir, args.source_file,
                      args.replace, prov)
    if args.verb == "extract":
        from core.store import UserError
        if args.mode == "llm":
            from core.extract_llm import extract_llm
            if not args.config_stdin:
                raise UserError("大模型抽取需要 --config-stdin 配置")
            result = extract_llm(args.db, args.case_id, _stdin_config(), stream=args.event_stream)
        elif args.mode == "rules":
            from core.extract_rules import extract_rules
            result = extract_rules(args.db, args.case_id, parties_only=args.parties_only, stream=args.event_stream,
                                   ui_lang=args.ui_lang)
        else:
            raise UserError(f"本机边车不支持的提取模式: {args.mode}")
        return None if args.event_stream else result
    if args.verb == "analyze":
        from core.analyze import analyze
        config = _stdin_config() if args.config_stdin else None
        result = analyze(args.db, args.case_id, args.mode, config, stream=args.event_stream, ui_lang=args.ui_lang)
        return None if args.event_stream else result
    if args.verb == "case-profile":
        from core.case_calls import case_profile
        return case_profile(args.db, args.case_id)
    if args.verb == "correct-term":
        from core.case_calls import correct_term
        return correct_term(args.db, args.case_id, _stdin_config())
    if args.verb == "case-graph":
        from core.case_calls import case_graph
        from core.store import UserError
        if not args.config_stdin:
            raise UserError("关系图生成需要 --config-stdin 配置")
        return case_graph(args.db, args.case_id, _stdin_config(), force=args.force)
    if args.verb == "unpack-zip":
        # A refused archive is an answer, not a failure: its cause and member are said.
        from core.zip_extract import ZipRefused, extract_zip
        try:
            return {"files": extract_zip(args.zip_path, args.staging_dir)}
        except ZipRefused as e:
            sys.stderr.write(f"{e}\n")
            return {"files": [], "refused": e.answer()}
    if args.verb == "filing-scan-incremental":
        from core.incremental_scan import scan
        return scan(args.db, _vault_root(args), args.case_id, args.target_dir)
    if args.verb == "filing-finalize-incremental":
        from core.incremental_scan import finalize
        return finalize(args.db, _vault_root(args), args.case_id, args.target_dir)
    if args.verb == "embed":
        from core.embed import embed
        return embed(args.db, args.case_id, args.provider, model=args.model, base_url=args.base_url,
                     config=_stdin_config() if args.config_stdin else None, force=args.force)
    if args.verb.startswith("organize-"):
        from core import dossier
        if args.verb == "organize-catalogs":
            return dossier.catalogs(args.db, args.case_id)
        if args.verb == "organize-propose":
            return dossier.propose(args.db, args.case_id, args.mode, args.ui_lang)
        return dossier.apply(args.db, args.case_id, args.ui_lang)
    if args.verb.startswith("filing-"):
        from core import filing
        if args.verb == "filing-propose":
            return filing.propose(args.db, args.case_id, args.profile, args.lang, args.minimal)
        if args.verb == "filing-export":
            return filing.export(args.db, _vault_root(args), args.case_id, args.target_dir, args.profile,
                                 args.lang, args.minimal, args.md_only)
        return filing.audit(args.target_dir, args.lang, args.write_report, args.ui_lang)
    if args.verb.startswith("semantic-organize-"):
        from core import semantic
        if args.verb == "semantic-organize-propose":
            return semantic.propose(args.db, args.case_id, _vault_root(args))
        if args.verb == "semantic-organize-saved":
            return semantic.saved(args.db, args.case_id)
        if args.verb == "semantic-organize-apply":
            return semantic.apply(args.db, args.case_id)
        return semantic.export(args.db, _vault_root(args), args.case_id, args.target_dir)
    if args.verb in academic_cli.VERBS:
        return academic_cli.run(args, _vault_root(args), _stdin_config)
    if args.verb.startswith("live-companion-"):
        from core import live_companion
        config = _stdin_config() if args.config_stdin else {}
        if args.verb == "live-companion-match":
            return live_companion.match(args.db, args.case_id, str(config.get("utterance_text") or ""), args.limit,
                                        config.get("ui_lang"))
        if args.verb == "live-companion-quick-explain":
            return live_companion.quick_explain(args.db, args.case_id, args.doc_id, args.page_no, config)
        return live_companion.finalize(args.db, _vault_root(args), args.case_id, config)
    if args.verb == "redact-scan":
        from core.redact_scan import scan
        return scan(args.db, args.case_id)
    if args.verb == "redact-export":
        from core.redact_export import export
        return export(args.db, args.case_id, args.mode, args.output, include_summary=not args.no_summary,
                      ui_lang=args.ui_lang)
    if args.verb == "redact-backup":
        from core.redact_export import backup
        return backup(args.db, args.case_id, args.output, args.ui_lang)
    if args.verb == "redact-restore-text":
        from core.redact_restore import restore_text
        return restore_text(args.db, args.case_id, _stdin_text())
    if args.verb == "redact-restore-file":
        from core.redact_restore import restore_file
        return restore_file(args.db, args.case_id, args.input, args.output)
    if args.verb == "export":
        from core.reports import export
        return export(args.db, args.case_id, args.report, args.format, args.output, args.ui_lang)
    raise AssertionError(args.verb)


def _stdin_text():
    """The "text" of the JSON object on standard input, read to its end first."""
    from core.store import UserError
    data = sys.stdin.buffer.read()
    try:
        doc = jsonlimit.loads(data.decode("utf-8", "surrogateescape") or "{}")
    except ValueError:
        raise UserError("标准输入不是 JSON") from None
    text = doc.get("text") if isinstance(doc, dict) else None
    if not isinstance(text, str):
        raise UserError("标准输入缺少文本字段 text")
    return text


LABELS = {"ingest": "入库失败", "extract": "提取失败", "unpack-zip": "解包失败",
          "filing-scan-incremental": "增量扫描失败", "filing-finalize-incremental": "增量归位失败",
          "embed": "语义向量构建失败",
          "organize-catalogs": "目录检测失败", "organize-propose": "整理方案失败", "organize-apply": "整理写库失败",
          "filing-propose": "归档预案失败", "filing-export": "目录导出失败", "filing-audit": "目录体检失败",
          "semantic-organize-propose": "语义整理失败", "semantic-organize-saved": "读取语义整理预案失败",
          "semantic-organize-apply": "语义整理写库失败", "semantic-organize-export": "语义目录导出失败",
          "live-companion-match": "匹配课堂教材页码失败", "live-companion-quick-explain": "生成费曼30秒速解失败",
          "live-companion-finalize": "沉淀课堂伴学纪要与待办失败",
          "redact-scan": "扫描出错", "redact-export": "导出出错", "redact-backup": "备份出错",
          "redact-restore-text": "还原出错", "redact-restore-file": "还原出错", "export": "报告导出出错"}
LABELS.update(academic_cli.LABELS)
# Verbs that hold dictionary texts: an unexpected failure names only its kind, never its
# message or traceback, which could quote one.
QUIET = {"redact-scan", "redact-export", "redact-backup", "redact-restore-text", "redact-restore-file"}


# What an unexpected failure says first, by kind; the raw text follows as the detail line.
_FAILURE_WORDS = {
    "db": "课题文献库读写出错，请稍后重试",
    "internal": "程序内部出错，请重试；如果再次出现，请把下方的详情发给我们",
}


def failure_text(verb, kind, exc):
    """The step's label and the system's words on the first line, the exception as the detail
    line; never a traceback. A verb that holds dictionary texts names only the exception's kind."""
    from core import plain_errors
    detail = type(exc).__name__ if verb in QUIET else f"{type(exc).__name__}: {exc}"
    if kind == "db" and verb not in QUIET:
        detail = str(exc) or detail
    return plain_errors.with_detail(f"{LABELS[verb]}: {_FAILURE_WORDS[kind]}", detail, "zh")


# The failures shown as their own text that belong to a module only some verbs load, by module:
# a failed model call (the model client's HTTP stack costs every other verb a tenth of its
# start) and a refused archive (the unpacker loads the hash library).
_LOADED_ERRORS = (("core.llm", "ModelError"), ("core.zip_extract", "ZipRefused"))


def _loaded_errors():
    """The classes of _LOADED_ERRORS whose module this verb has loaded; a verb that never loaded
    one cannot have raised its class."""
    return tuple(getattr(sys.modules[m], name) for m, name in _LOADED_ERRORS if m in sys.modules)


def main(argv=None):
    args = _parser(_verb_of(sys.argv[1:] if argv is None else argv)).parse_args(argv)
    from core.store import UserError
    try:
        result = run(args)
    except (UserError, *_loaded_errors()) as e:
        sys.stderr.write(f"{e}\n")
        return 1
    except sqlite3.Error as e:
        sys.stderr.write(failure_text(args.verb, "db", e) + "\n")
        return 1
    except OSError as e:
        sys.stderr.write(f"{LABELS[args.verb]}: {e.strerror or e} ({e.filename or ''})\n")
        return 1
    except Exception as e:
        sys.stderr.write(failure_text(args.verb, "internal", e) + "\n")
        return 1
    if result is not None:
        sys.stdout.write(json.dumps(result, ensure_ascii=False) + "\n")
    return 0


# The case analysis verbs.
LABELS.update({"analyze": "分析失败", "case-profile": "读取课题档案失败", "correct-term": "全局纠错失败",
               "case-graph": "关系图生成失败"})


if __name__ == "__main__":
    sys.exit(main())

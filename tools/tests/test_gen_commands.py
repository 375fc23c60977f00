"""Tests of tools/gen_commands.py: manifest checks, the C++ table and the TypeScript client."""

import copy
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import gen_commands as gen

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANIFEST = os.path.join(ROOT, "src", "app", "commands.json")
TYPESCRIPT = os.path.join(ROOT, "frontend", "node_modules", "typescript")
CLIENT = os.path.join(ROOT, "frontend", "src", "core", "generated", "commands.ts")


def cmd(name, **over):
    c = {
        "name": name,
        "subsystem": 3,
        "family": "cases",
        "kind": "sync",
        "inject": ["state"],
        "header": "app/case_commands.h",
        "handler": "app::cases::" + name,
        "params": [],
    }
    c.update(over)
    return c


def opt(key, type_, **client):
    client = {"optional": True, **client}
    return {"key": key, "type": type_, "client": client}


# Client shapes taken from the interface's rules for a few commands.
FIXTURE = {
    "commands": [
        cmd("list_case_groups"),
        cmd("set_case_group", params=[{"key": "caseId", "type": "text"},
                                      opt("groupName", "text?", default="")]),
        cmd("create_case", kind="async", bridge="run_blocking_state", inject=["app"], params=[
            {"key": "name", "type": "text"},
            {"key": "caseNumber", "type": "text"},
            {"key": "securityLevel", "type": "text"},
            opt("practiceArea", "text?", default="general"),
            opt("clientSide", "text?", default="na"),
            opt("sourceDir", "text?"),
        ]),
        cmd("generate_deliverable_outline", kind="async", bridge="run_blocking_state",
            inject=["app"], params=[
                {"key": "caseId", "type": "text"},
                {"key": "params", "type": "json"},
                opt("thinking", "text?", default="disabled", when="missing"),
            ]),
        cmd("match_live_companion_utterance", kind="async", bridge="run_blocking_state",
            inject=["app"], params=[
                {"key": "caseId", "type": "text"},
                {"key": "utteranceText", "type": "text"},
                opt("limit", "u32?", default=3, when="missing"),
            ]),
        cmd("search_evidence", kind="async", bridge="run_blocking_state", inject=["app"],
            params=[
                {"key": "caseId", "type": "text"},
                {"key": "query", "type": "text"},
                opt("mode", "text?", default="hybrid"),
                opt("docId", "text?"),
                opt("sectionKey", "text?"),
                opt("limit", "u32?", default=40),
            ]),
        cmd("format_academic_quote_citation", kind="async", bridge="run_blocking_state",
            inject=["app"], params=[
                {"key": "docId", "type": "text"},
                opt("pageNo", "u32?"),
                opt("quoteText", "text?"),
                opt("style", "text?"),
                opt("indirect", "bool?", default=False),
            ]),
        cmd("check_app_update", kind="async", bridge="own_step", join_prefix="检查更新任务异常: ",
            inject=["state"], family="updates", subsystem=12),
        cmd("auth_send_otp", kind="async", bridge="run_blocking_plain", inject=[], params=[
            {"key": "email", "type": "text"}, opt("apiBaseUrl", "text?")]),
    ]
}


class CamelCase(unittest.TestCase):
    def test_rule(self):
        for name, want in [("get_settings", "getSettings"),
                           ("transcribe_and_match_live_audio_frame",
                            "transcribeAndMatchLiveAudioFrame"),
                           ("list_cases", "listCases")]:
            self.assertEqual(gen.camel(name), want)


class Validation(unittest.TestCase):
    def assertRejected(self, manifest, fragment):
        with self.assertRaises(gen.ManifestError) as ctx:
            gen.validate(manifest)
        self.assertIn(fragment, str(ctx.exception))

    def test_real_manifest_is_valid(self):
        gen.load(MANIFEST)

    def test_fixture_is_valid(self):
        gen.validate(copy.deepcopy(FIXTURE))

    def test_bad_entries(self):
        def one(**over):
            return {"commands": [cmd("list_case_groups", **over)]}

        cases = [
            ({"commands": [cmd("short_nam")]}, "10 to 37 bytes"),  # 9 bytes
            ({"commands": [cmd("list_" + "x" * 33)]}, "10 to 37 bytes"),
            ({"commands": [cmd("List_cases_x")]}, "lower-case"),
            ({"commands": [cmd("list_cases_")]}, "lower-case"),
            ({"commands": [cmd("list_cases"), cmd("list_cases")]}, "named twice"),
            (one(kind="later"), "sync or async"),
            (one(kind="async", bridge="run_blocking_state", inject=["state"]), "`app` alone"),
            (one(kind="async", bridge="run_blocking_plain", inject=["app"]), "no injected"),
            (one(kind="async", bridge="own_step", inject=["state"]), "join_prefix"),
            (one(kind="async", bridge="tokio"), "`bridge`"),
            (one(bridge="run_blocking_state"), "no `bridge`"),
            (one(inject=["db"]), "`inject`"),
            (one(params=[{"key": "case_id", "type": "text"}]), "camelCase"),
            (one(params=[{"key": "state", "type": "text"}]), "taken"),
            (one(params=[{"key": "caseId", "type": "uuid"}]), "unknown type"),
            (one(params=[{"key": "req", "type": "record:db::Req"}]), "reader"),
            (one(client={"shape": "record", "object": "req"}), "by name"),
            (one(params=[{"key": "a", "type": "text", "client": {"default": 1}}]), "needs `optional`"),
            (one(handler="not a name"), "qualified C++ name"),
            (one(kind="async", bridge="run_blocking_plain", inject=[], after="app::x::y"),
             "needs the injected `app`"),
            (one(args="app::x::FindArgs"), "`args` is no longer read"),
            (one(params=[{"key": "caseId", "type": "text"},
                         {"key": "items", "type": "records:db::Item", "reader": "db::read_item"}]),
             "needs the `include` of its type"),
            (one(reply="Missing"), "`reply` is a type of records of `types`"),
            (one(reply="Missing[] | null"), "`reply` is a type of records of `types`"),
            (one(reply="string; any"), "`reply` is a type of records of `types`"),
            (one(reply_from="sidecar"), "`reply_from` is"),
            (one(reply="string", reply_from="core"), "`reply_from` is"),
            ({"types": {"hit": {"a": "string"}}, "commands": []}, "CamelCase name"),
            ({"types": {"Hit": {"a": "Other"}}, "commands": []}, "names no type `Other`"),
            ({"types": {"Hit": {"a": "string; b: any"}}, "commands": []}, "snake_case name of a type"),
            ({"types": {"Hit": {"aB": "string"}}, "commands": []}, "snake_case name of a type"),
            ({"types": {"Hit": {"a": "Record<number, string>"}}, "commands": []},
             "snake_case name of a type"),
            ({"types": {"Hit": {"a": "Record<string, Other>"}}, "commands": []}, "names no type `Other`"),
            ({"types": {"Hit": {"a": "'a b'"}}, "commands": []}, "snake_case name of a type"),
        ]
        for manifest, fragment in cases:
            with self.subTest(fragment=fragment, manifest=json.dumps(manifest)[:80]):
                self.assertRejected(manifest, fragment)
        gen.validate({"commands": [cmd("list_cases")]})  # 10 bytes
        # Keys are sent by name, so an optional one may come before a required one.
        gen.validate(one(params=[opt("a", "text?"), {"key": "b", "type": "text"}]))
        gen.validate({"commands": [cmd("l" + "_x" * 18)]})  # 37 bytes


class Cpp(unittest.TestCase):
    def test_groups_by_length_cover_each_entry_once(self):
        text = gen.generate_cpp(gen.validate(copy.deepcopy(FIXTURE)))
        lines = text.splitlines()
        entries = [l.strip() for l in lines if l.strip().startswith('{"')]
        names = [json.loads(e.split(",")[0][1:]) for e in entries]
        self.assertEqual(names, sorted(names, key=lambda n: (len(n), n)))
        self.assertEqual(set(names), {c["name"] for c in FIXTURE["commands"]})
        groups = [l.strip() for l in lines if re.match(r"^\s+\{\d+, \d+\},  // \d+$", l)]
        self.assertEqual(len(groups), gen.NAME_MAX + 1)
        covered = []
        for g in groups:
            begin, end, length = map(int, re.findall(r"\d+", g))
            for n in names[begin:end]:
                self.assertEqual(len(n), length, g)
            covered += names[begin:end]
        self.assertEqual(sorted(covered), sorted(names))

    def test_bridges_and_join_prefixes(self):
        text = gen.generate_cpp(gen.validate(copy.deepcopy(FIXTURE)))
        self.assertIn("app::run_blocking_state(", text)
        self.assertIn("app::run_blocking_plain(", text)
        self.assertIn('"检查更新任务异常: "', text)
        self.assertIn('app::args::opt_u32(args, kName, "limit")', text)
        self.assertIn('#include "app/case_commands.h"', text)

    def test_named_arguments_come_as_one_struct_in_manifest_order(self):
        params = [{"key": "caseId", "type": "text"}, opt("docId", "text?"), opt("sectionKey", "text?")]
        for kind, extra in (("sync", {}), ("async", {"bridge": "run_blocking_state", "inject": ["app"]}),
                            ("async", {"bridge": "own_step", "join_prefix": "x: ", "inject": ["state"]}),
                            ("async", {"bridge": "run_blocking_plain", "inject": []})):
            with self.subTest(kind=kind, bridge=extra.get("bridge")):
                manifest = {"commands": [cmd("find_in_section", kind=kind, params=params, **extra)]}
                text = gen.generate_cpp(gen.validate(manifest))
                built = ("::app::cases::FindInSectionArgs{.case_id = std::move(a_caseId.value()), "
                         ".doc_id = std::move(a_docId.value()), "
                         ".section_key = std::move(a_sectionKey.value())}")
                self.assertIn(built, text)
                self.assertNotIn("a_docId.value(), ", text)  # never by position

    def test_every_command_of_the_manifest_with_arguments_takes_its_struct(self):
        manifest = gen.load(MANIFEST)
        table = gen.generate_cpp(manifest)
        header = gen.generate_args(manifest)
        for c in manifest["commands"]:
            with self.subTest(command=c["name"]):
                ns, struct = gen.args_struct(c)
                lone_record = len(c["params"]) == 1 and gen.record_type(c["params"][0]["type"])
                if not c["params"] or lone_record:
                    self.assertNotIn(f"struct {struct} {{", header)
                    continue
                self.assertIn(f"::{ns}::{struct}{{", table)
                body = header.split(f"struct {struct} {{\n", 1)[1].split("\n};", 1)[0]
                fields = re.findall(r"^  .* (\w+)\{\};$", body, re.M)
                self.assertEqual(fields, [gen.snake(p["key"]) for p in c["params"]])
        self.assertIn("namespace app::search_cmds {\n// search_evidence\nstruct SearchEvidenceArgs {",
                      header)

    def test_struct_fields_are_typed_and_value_initialised(self):
        params = [{"key": "caseId", "type": "text"}, opt("docId", "text?"), {"key": "n", "type": "u32"},
                  opt("limit", "i64?"), {"key": "paths", "type": "texts"}, {"key": "meta", "type": "json"},
                  {"key": "items", "type": "records:db::Item", "reader": "db::read_item",
                   "include": "db/items.h"}]
        header = gen.generate_args(gen.validate({"commands": [cmd("find_in_section", params=params)]}))
        self.assertIn('#include "db/items.h"', header)
        for line in ("  std::string case_id{};", "  std::optional<std::string> doc_id{};",
                     "  std::uint32_t n{};", "  std::optional<std::int64_t> limit{};",
                     "  std::vector<std::string> paths{};", "  common::Json meta{};",
                     "  std::vector<::db::Item> items{};"):
            self.assertIn(line, header)
        # A lone record is the handler's argument as it is.
        lone = cmd("import_one_file", params=[{"key": "req", "type": "record:importing::Req",
                                               "reader": "importing::read_req"}])
        text = gen.generate_cpp(gen.validate({"commands": [lone]}))
        self.assertIn("::app::cases::import_one_file(app_state, a_req.value())", text)
        self.assertNotIn("struct ImportOneFileArgs", gen.generate_args(gen.validate({"commands": [lone]})))

    def test_search_takes_the_named_fields_the_stand_in_takes(self):
        with open(os.path.join(ROOT, "tests", "data", "search_fields.json"), encoding="utf-8") as f:
            table = json.load(f)
        c = next(c for c in gen.load(MANIFEST)["commands"] if c["name"] == "search_evidence")
        self.assertEqual([p["key"] for p in c["params"]],
                         [f["key"] for f in table["fields"]] + table["core_only"])
        by_key = {p["key"]: p for p in c["params"]}
        for f in table["fields"]:
            with self.subTest(key=f["key"]):
                p = by_key[f["key"]]
                self.assertEqual(gen.snake(f["key"]), f["name"])
                client = p.get("client", {})
                self.assertEqual(not client.get("optional"), bool(f.get("required")))
                if not f.get("required"):
                    self.assertEqual(client.get("default"), f["default"])

    def test_a_plain_reply_is_held_to_the_handlers_value_type(self):
        sync = cmd("list_case_groups", reply="string[]")
        run = cmd("delete_case_group", kind="async", bridge="run_blocking_state", inject=["app"],
                  reply="null", params=[{"key": "name", "type": "text"}])
        record = cmd("get_case_summary", reply="Hit", params=[{"key": "caseId", "type": "text"}])
        manifest = {"types": {"Hit": {"a": "string"}}, "commands": [sync, run, record]}
        text = gen.generate_cpp(gen.validate(manifest))
        self.assertIn("static_assert(kReplyShape<typename ResultValue<decltype("
                      "app::detail::call_as_result(call))>::type> == \"string[]\",", text)
        self.assertIn("static_assert(kReplyShape<typename ResultValue<decltype(result)>::type> == "
                      "\"null\",", text)
        self.assertEqual(text.count("static_assert("), 2)  # a record is held to the table by tests
        ts = gen.generate_ts(gen.validate(manifest))
        self.assertIn("listCaseGroups: () => invoke('list_case_groups', {}) as Promise<string[]>,", ts)
        self.assertIn("as Promise<Hit>,", ts)

    def test_after_step_runs_only_on_success(self):
        text = gen.generate_cpp(gen.load(MANIFEST))
        self.assertIn("if (result.ok()) ::app::settings::after_update_settings(app, result.value());",
                      text)
        self.assertEqual(text.count("after_update_settings"), 1)


class TypeScript(unittest.TestCase):
    def test_real_manifest_methods(self):
        text = gen.generate_ts(gen.load(MANIFEST))
        self.assertTrue(text.splitlines()[2] == "import { invoke } from '../transport';")
        self.assertIn("  getSettings: () => invoke('get_settings', {}) as Promise<PublicSettings>,", text)
        self.assertIn("  updateSettings: (args: { payload: unknown }) => "
                      "invoke('update_settings', { payload: args.payload }) as Promise<PublicSettings>,",
                      text)
        self.assertIn("selectModelProfile: (args: { profileId: string }) => "
                      "invoke('select_model_profile', { profileId: args.profileId })", text)
        self.assertIn("export const COMMAND_NAMES: readonly string[] = [", text)
        self.assertIn("  selectModelProfile: 'select_model_profile',", text)

    def test_one_argument_object_per_method(self):
        text = gen.generate_ts(gen.validate(copy.deepcopy(FIXTURE)))
        self.assertIn("  listCaseGroups: <T = any>() => invoke('list_case_groups', {})", text)
        self.assertIn("setCaseGroup: <T = any>(args: { caseId: string; groupName?: string | null })",
                      text)
        # A method whose every key is optional may be called without the object.
        self.assertIn("formatAcademicQuoteCitation: <T = any>(args: { docId: string; "
                      "pageNo?: number | null;", text)
        only_optional = {"commands": [cmd("list_case_groups", params=[opt("limit", "u32?")])]}
        self.assertIn("(args: { limit?: number | null } = {})",
                      gen.generate_ts(gen.validate(only_optional)))

    def test_a_named_reply_is_the_promise_of_its_record(self):
        manifest = {
            "types": {"Hit": {"block_id": "string", "bbox": "Box | null", "score?": "number"},
                      "Box": {"x1": "number"}, "Page": {"hits": "Hit[]", "total": "number"},
                      "Sheet": {"rows": "string[][]", "counts": "Record<string, number>",
                                "boxes": "Record<string, Box[]> | null", "form": "'json' | 'text' | null"}},
            "commands": [cmd("list_case_groups", reply="Page"), cmd("set_case_group")],
        }
        text = gen.generate_ts(gen.validate(manifest))
        types = gen.generate_ts_types(gen.validate(manifest))
        # The client names the records it answers from the file of records, which imports nothing.
        self.assertIn("import type { Page } from './types';", text)
        self.assertIn("export type * from './types';", text)
        self.assertNotIn("import", types)
        self.assertNotIn("export interface", text)
        text = types + text
        self.assertIn("export interface Page {\n  hits: Hit[];\n  total: number;\n}", text)
        self.assertIn("  rows: string[][];\n  counts: Record<string, number>;\n"
                      "  boxes: Record<string, Box[]> | null;\n  form: 'json' | 'text' | null;\n", text)
        self.assertIn("listCaseGroups: () => invoke('list_case_groups', {}) as Promise<Page>,", text)
        self.assertIn("setCaseGroup: <T = any>() => invoke('set_case_group', {}) as Promise<T>,", text)

    def test_defaults_in_source(self):
        text = gen.generate_ts(gen.validate(copy.deepcopy(FIXTURE)))
        self.assertIn("groupName: args.groupName ?? ''", text)
        self.assertIn("practiceArea: args.practiceArea ?? 'general'", text)
        self.assertIn("thinking: args.thinking === undefined ? 'disabled' : args.thinking", text)
        self.assertIn("mode: args.mode ?? 'hybrid'", text)

    @unittest.skipUnless(shutil.which("node") and os.path.isdir(TYPESCRIPT),
                         "node and the interface's typescript package are needed")
    def test_client_sends_what_the_rules_say(self):
        """Transpiles the generated client and calls it against a recording transport."""
        ts = gen.generate_ts(gen.validate(copy.deepcopy(FIXTURE)))
        calls = [
            ["listCaseGroups"],
            ["setCaseGroup", {"caseId": "c1"}],
            ["setCaseGroup", {"caseId": "c1", "groupName": None}],
            ["setCaseGroup", {"groupName": "g", "caseId": "c1"}],
            ["createCase", {"name": "n", "caseNumber": "1", "securityLevel": "saas"}],
            ["createCase", {"name": "n", "caseNumber": "1", "securityLevel": "saas",
                            "clientSide": "", "sourceDir": "/src", "practiceArea": None}],
            ["generateDeliverableOutline", {"caseId": "c1", "params": {"a": 1}}],
            ["generateDeliverableOutline", {"caseId": "c1", "params": {"a": 1}, "thinking": None}],
            ["matchLiveCompanionUtterance", {"caseId": "c1", "utteranceText": "u"}],
            ["searchEvidence", {"caseId": "c1", "query": "q"}],
            ["searchEvidence", {"caseId": "c1", "query": "q", "limit": 0, "docId": "d"}],
            ["formatAcademicQuoteCitation", {"docId": "d"}],
            ["authSendOtp", {"email": "a@b"}],
        ]
        script = """
const ts = require(process.argv[1]);
const fs = require('fs');
const src = fs.readFileSync(process.argv[2], 'utf8');
const js = ts.transpileModule(src, { compilerOptions: { module: ts.ModuleKind.CommonJS,
  target: ts.ScriptTarget.ES2020 } }).outputText;
const sent = [];
const fakeRequire = (m) => { if (m !== '../transport') throw new Error(m);
  return { invoke: (name, args) => { sent.push([name, JSON.parse(JSON.stringify(args))]);
    return Promise.resolve(null); } }; };
const mod = { exports: {} };
new Function('exports', 'require', 'module', js)(mod.exports, fakeRequire, mod);
const calls = JSON.parse(process.argv[3]);
for (const [method, ...args] of calls) mod.exports.commands[method](...args);
console.log(JSON.stringify({ sent, names: mod.exports.COMMAND_NAMES, of: mod.exports.COMMAND_OF }));
"""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "commands.ts")
            with open(path, "w", encoding="utf-8") as f:
                f.write(ts)
            out = subprocess.run(["node", "-e", script, TYPESCRIPT, path, json.dumps(calls)],
                                 capture_output=True, text=True, check=True).stdout
        got = json.loads(out)
        self.assertEqual(got["names"], [c["name"] for c in FIXTURE["commands"]])
        self.assertEqual(got["of"], {gen.camel(c["name"]): c["name"] for c in FIXTURE["commands"]})
        want = [
            ["list_case_groups", {}],
            ["set_case_group", {"caseId": "c1", "groupName": ""}],
            ["set_case_group", {"caseId": "c1", "groupName": ""}],
            ["set_case_group", {"caseId": "c1", "groupName": "g"}],
            ["create_case", {"name": "n", "caseNumber": "1", "securityLevel": "saas",
                             "practiceArea": "general", "clientSide": "na", "sourceDir": None}],
            ["create_case", {"name": "n", "caseNumber": "1", "securityLevel": "saas",
                             "practiceArea": "general", "clientSide": "", "sourceDir": "/src"}],
            ["generate_deliverable_outline", {"caseId": "c1", "params": {"a": 1},
                                              "thinking": "disabled"}],
            ["generate_deliverable_outline", {"caseId": "c1", "params": {"a": 1},
                                              "thinking": None}],
            ["match_live_companion_utterance", {"caseId": "c1", "utteranceText": "u",
                                                "limit": 3}],
            ["search_evidence", {"caseId": "c1", "query": "q", "mode": "hybrid", "docId": None,
                                 "sectionKey": None, "limit": 40}],
            ["search_evidence", {"caseId": "c1", "query": "q", "mode": "hybrid", "docId": "d",
                                 "sectionKey": None, "limit": 0}],
            ["format_academic_quote_citation", {"docId": "d", "pageNo": None, "quoteText": None,
                                                "style": None, "indirect": False}],
            ["auth_send_otp", {"email": "a@b", "apiBaseUrl": None}],
        ]
        self.assertEqual(got["sent"], want)


class Cli(unittest.TestCase):
    def test_writes_both_outputs(self):
        with tempfile.TemporaryDirectory() as d:
            cpp, ts = os.path.join(d, "gen", "t.inc"), os.path.join(d, "ts", "c.ts")
            hdr = os.path.join(d, "include", "command_args.h")
            self.assertEqual(gen.main(["--manifest", MANIFEST, "--cpp", cpp, "--args", hdr,
                                       "--ts", ts]), 0)
            self.assertIn("cmd_get_settings", open(cpp, encoding="utf-8").read())
            self.assertIn("struct SearchEvidenceArgs {", open(hdr, encoding="utf-8").read())
            self.assertIn("getSettings", open(ts, encoding="utf-8").read())

    def test_an_output_already_as_made_is_not_written_again(self):
        with tempfile.TemporaryDirectory() as d:
            hdr = os.path.join(d, "command_args.h")
            self.assertEqual(gen.main(["--manifest", MANIFEST, "--args", hdr]), 0)
            os.utime(hdr, (1_000_000, 1_000_000))
            self.assertEqual(gen.main(["--manifest", MANIFEST, "--args", hdr]), 0)
            self.assertEqual(os.stat(hdr).st_mtime, 1_000_000)

    def test_check_tells_a_stale_output(self):
        with tempfile.TemporaryDirectory() as d:
            ts = os.path.join(d, "c.ts")
            check = ["--manifest", MANIFEST, "--ts", ts, "--check"]
            self.assertEqual(gen.main(check), 1)  # missing
            self.assertFalse(os.path.exists(ts))
            self.assertEqual(gen.main(["--manifest", MANIFEST, "--ts", ts]), 0)
            self.assertEqual(gen.main(check), 0)
            with open(ts, "a", encoding="utf-8") as f:
                f.write("// edited by hand\n")
            self.assertEqual(gen.main(check), 1)

    @unittest.skipUnless(os.path.exists(CLIENT), "the interface's client is written by its build")
    def test_interface_client_is_current(self):
        self.assertEqual(gen.main(["--manifest", MANIFEST, "--ts", CLIENT, "--check"]), 0,
                         "frontend/src/core/generated/commands.ts is stale: run `npm run gen`")

    def test_bad_manifest_fails_without_output(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "m.json")
            with open(bad, "w") as f:
                json.dump({"commands": [cmd("short")]}, f)
            out = os.path.join(d, "t.inc")
            self.assertEqual(gen.main(["--manifest", bad, "--cpp", out]), 1)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()

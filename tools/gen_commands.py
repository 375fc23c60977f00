#!/usr/bin/env python3
"""Generates the command table from src/app/commands.json.

--cpp PATH  the core's dispatch table and argument-reading wrappers (included by src/app/dispatch.cpp)
--args PATH the structs of the commands' named arguments (included by the handlers' headers)
--ts PATH   the interface's command client (frontend/src/core/generated/commands.ts): one method
            per command taking one object of named arguments; beside it, types.ts holds the records
            its replies are made of, in a file that imports nothing, so that any module of the
            interface may name them without importing the client (and the transport below it)
--check     compare the given outputs with what the manifest makes instead of writing them

A command that takes arguments gets them as one struct, `<Name>Args` in its handler's namespace
(`search_evidence` -> `SearchEvidenceArgs`), its fields in manifest order, each named as its key in
snake_case. The dispatch builds it with designated initializers and a handler reads it by name, so
a key inserted anywhere in the manifest moves no value, and a caller that builds one out of order,
or names a key that is not there, does not compile. A command whose one argument is a record
takes that record: it is a struct of named fields already, read by name by its reader.

The manifest's `types` name the records the core answers ({"Name": {"field": "type", "opt?": …}},
a type being string, number, boolean, unknown, one text value ('json'), another named record, `T[]`,
`Record<string, T>` (an object of text keys) or `T | null`); a
command's `reply` names one, and its method's promise is of that type instead of an open one.

Both come from the one manifest, so the core and the interface cannot disagree on a name,
an argument key or a default.
"""

import argparse
import json
import os
import re
import sys

NAME_RE = re.compile(r"^[a-z]+(_[a-z]+)*$")
KEY_RE = re.compile(r"^[a-z][A-Za-z0-9]*$")
CPP_NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
NAME_MIN, NAME_MAX = 10, 37

INJECTABLE = ("state", "app", "liveMgr")
BRIDGES = ("run_blocking_state", "run_blocking_plain", "own_step")
WHEN = ("missing", "missing_or_null")

# type -> (C++ reader in app::args, TypeScript type)
SCALARS = {
    "text": ("text", "string"),
    "text?": ("opt_text", "string | null"),
    "id": ("id", "string"),
    "id?": ("opt_id", "string | null"),
    "bool": ("boolean", "boolean"),
    "bool?": ("opt_boolean", "boolean | null"),
    "i64": ("i64", "number"),
    "i64?": ("opt_i64", "number | null"),
    "page": ("page_no", "number"),
    "page?": ("opt_page_no", "number | null"),
    "u32": ("u32", "number"),
    "u32?": ("opt_u32", "number | null"),
    "u16": ("u16", "number"),
    "u16?": ("opt_u16", "number | null"),
    "texts": ("text_list", "string[]"),
    "json": ("json", "unknown"),
    "json?": ("opt_json", "unknown"),
    "list": ("json_list", "unknown"),
    "list?": ("opt_json_list", "unknown"),
}


class ManifestError(Exception):
    pass


TS_TYPE_NAME_RE = re.compile(r"^[A-Z][A-Za-z0-9]*$")
TS_FIELD_RE = re.compile(r"^[a-z][a-z0-9_]*\??$")
TS_PRIMITIVES = ("string", "number", "boolean", "unknown")


RECORD_OF_RE = re.compile(r"^Record<string, (.+)>$")
# One text value, as in `'json' | 'text' | null`.
TS_LITERAL_RE = re.compile(r"^'[A-Za-z0-9_.-]+'$")


def ts_type_refs(expr):
    """The named records a field type refers to, or None when it is not of the form allowed."""
    refs = []
    for alt in expr.split(" | "):
        if alt == "null":
            continue
        base = alt
        while base.endswith("[]"):
            base = base[:-2]
        # A map of text keys (`Record<string, T>`), its values one type.
        of = RECORD_OF_RE.match(base)
        if of:
            inner = ts_type_refs(of.group(1)) if " | " not in of.group(1) else None
            if inner is None:
                return None
            refs += inner
            continue
        if base in TS_PRIMITIVES or TS_LITERAL_RE.match(base):
            continue
        if not TS_TYPE_NAME_RE.match(base):
            return None
        refs.append(base)
    return refs


def camel(name):
    """`get_settings` -> `getSettings`."""
    head, *rest = name.split("_")
    return head + "".join(p[:1].upper() + p[1:] for p in rest)


def record_type(ptype):
    """(kind, C++ type) for record:/records: types, else None."""
    for kind in ("record", "records"):
        prefix = kind + ":"
        if ptype.startswith(prefix):
            return kind, ptype[len(prefix):]
    return None


def ts_type(ptype):
    if ptype in SCALARS:
        return SCALARS[ptype][1]
    kind, _ = record_type(ptype)
    return "unknown" if kind == "record" else "unknown[]"


def takes_struct(c):
    """Whether the handler takes one struct of the command's named arguments."""
    params = c.get("params") or []
    return bool(params) and not (len(params) == 1 and record_type(params[0]["type"]))


def args_struct(c):
    """(namespace, name) of the command's struct: `<Name>Args` in its handler's namespace."""
    ns = c["handler"].rpartition("::")[0]
    return ns, "".join(w[:1].upper() + w[1:] for w in c["name"].split("_")) + "Args"


# --- validation ------------------------------------------------------------------------


def _fail(cmd, text):
    raise ManifestError(f"command `{cmd}`: {text}" if cmd else text)


def validate_types(types):
    if not isinstance(types, dict):
        _fail(None, "`types` is an object of named records")
    for tname, fields in types.items():
        if not TS_TYPE_NAME_RE.match(tname) or not isinstance(fields, dict) or not fields:
            _fail(None, f"type `{tname}`: a CamelCase name of an object of fields")
        for field, expr in fields.items():
            refs = ts_type_refs(expr) if isinstance(expr, str) else None
            if not TS_FIELD_RE.match(field) or refs is None:
                _fail(None, f"type `{tname}`: field `{field}` is a snake_case name of a type")
            for ref in refs:
                if ref not in types:
                    _fail(None, f"type `{tname}`: field `{field}` names no type `{ref}`")


def validate(manifest):
    if not isinstance(manifest, dict) or not isinstance(manifest.get("commands"), list):
        _fail(None, "the manifest needs a list `commands`")
    types = manifest.get("types", {})
    validate_types(types)
    seen = set()
    for c in manifest["commands"]:
        name = c.get("name")
        if not isinstance(name, str) or not NAME_RE.match(name):
            _fail(name, "a name is lower-case ASCII words joined by underscores")
        if not NAME_MIN <= len(name.encode()) <= NAME_MAX:
            _fail(name, f"a name is {NAME_MIN} to {NAME_MAX} bytes long")
        if name in seen:
            _fail(name, "named twice")
        seen.add(name)
        if not isinstance(c.get("subsystem"), int) or not isinstance(c.get("family"), str):
            _fail(name, "needs `subsystem` (number) and `family` (text)")
        for field in ("handler", "header"):
            if not isinstance(c.get(field), str) or not c[field]:
                _fail(name, f"needs `{field}`")
        if not CPP_NAME_RE.match(c["handler"]):
            _fail(name, "`handler` is a qualified C++ name")
        if "args" in c:
            _fail(name, "`args` is no longer read: the struct is named for the command")
        if "reply" in c:
            refs = ts_type_refs(c["reply"]) if isinstance(c["reply"], str) else None
            if refs is None or any(r not in types for r in refs):
                _fail(name, "`reply` is a type of records of `types`, string, number, boolean or null")
        if "reply_from" in c and (c["reply_from"] != "sidecar" or "reply" not in c):
            _fail(name, "`reply_from` is \"sidecar\" (the stand-in's tests check the reply), beside a `reply`")
        if "after" in c and not (isinstance(c["after"], str) and CPP_NAME_RE.match(c["after"])):
            _fail(name, "`after` is a qualified C++ name")
        inject = c.get("inject", [])
        if not isinstance(inject, list) or any(i not in INJECTABLE for i in inject) or len(
                set(inject)) != len(inject):
            _fail(name, f"`inject` lists some of {', '.join(INJECTABLE)}, each once")
        kind = c.get("kind")
        if kind == "sync":
            if "bridge" in c or "after" in c:
                _fail(name, "a synchronous command has no `bridge` and no `after`")
        elif kind == "async":
            bridge = c.get("bridge")
            if bridge not in BRIDGES:
                _fail(name, f"`bridge` is one of {', '.join(BRIDGES)}")
            if bridge == "run_blocking_state" and inject != ["app"]:
                _fail(name, "a run_blocking_state command takes `app` alone")
            if bridge == "run_blocking_plain" and inject:
                _fail(name, "a run_blocking_plain command takes no injected argument")
            if bridge == "own_step":
                prefix = c.get("join_prefix")
                if not isinstance(prefix, str) or not prefix:
                    _fail(name, "an own blocking step needs its `join_prefix`")
            elif "join_prefix" in c:
                _fail(name, "only an own blocking step has a `join_prefix`")
            if "after" in c and "app" not in inject:
                _fail(name, "an `after` step needs the injected `app`")
        else:
            _fail(name, "`kind` is sync or async")
        params = c.get("params")
        if not isinstance(params, list):
            _fail(name, "needs `params` (a list)")
        keys = set()
        for p in params:
            key = p.get("key")
            if not isinstance(key, str) or not KEY_RE.match(key):
                _fail(name, f"argument key {key!r} is not camelCase")
            if key in keys or key in INJECTABLE:
                _fail(name, f"argument key `{key}` is taken")
            keys.add(key)
            ptype = p.get("type")
            if not isinstance(ptype, str):
                _fail(name, f"argument `{key}` needs a `type`")
            rec = record_type(ptype)
            if rec:
                if "include" in p and not (isinstance(p["include"], str) and p["include"]):
                    _fail(name, f"argument `{key}`: `include` is the header of the record type")
                if not CPP_NAME_RE.match(rec[1]):
                    _fail(name, f"argument `{key}`: the record type is a qualified C++ name")
                if not (isinstance(p.get("reader"), str) and CPP_NAME_RE.match(p["reader"])):
                    _fail(name, f"argument `{key}`: a record needs its `reader`")
            elif ptype not in SCALARS:
                _fail(name, f"argument `{key}`: unknown type `{ptype}`")
            cl = p.get("client", {})
            if not isinstance(cl, dict) or set(cl) - {"optional", "default", "when"}:
                _fail(name, f"argument `{key}`: `client` has optional, default, when")
            if cl.get("when", "missing_or_null") not in WHEN:
                _fail(name, f"argument `{key}`: `when` is missing or missing_or_null")
            if ("default" in cl or "when" in cl) and not cl.get("optional"):
                _fail(name, f"argument `{key}`: a client default needs `optional`")
        if "client" in c:
            _fail(name, "a client method takes its arguments by name: `client` is no longer read")
        if takes_struct(c):
            for p in params:
                if record_type(p["type"]) and "include" not in p:
                    _fail(name, f"argument `{p['key']}`: a record beside other arguments needs "
                          "the `include` of its type")
    return manifest


# --- C++ ---------------------------------------------------------------------------------


def cpp_string(s):
    return json.dumps(s, ensure_ascii=False)


# The manifest's C++ names are read from the global namespace: the table lives in app::generated,
# where a bare `study::` would find app::study rather than the study subsystem.
def cpp_read(p):
    key = p["key"]
    rec = record_type(p["type"])
    if rec:
        fn = "record" if rec[0] == "record" else "record_list"
        return f"app::args::{fn}<::{rec[1]}>(args, kName, {cpp_string(key)}, &::{p['reader']})"
    return f"app::args::{SCALARS[p['type']][0]}(args, kName, {cpp_string(key)})"


# Injected argument -> (C++ variable, its declaration); `app` is the wrapper's own parameter.
INJECT_CPP = {
    "state": ("app_state", "state::AppState& app_state = app.app_state();"),
    "app": ("app", None),
    "liveMgr": ("live_mgr", "live_audio::LiveAudioManager& live_mgr = app.live_audio();"),
}


def snake(key):
    """`caseId` -> `case_id`."""
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), key)


def cpp_args_struct(c, value):
    """The command's struct of named fields, each from `value(param)`, in manifest order."""
    ns, struct = args_struct(c)
    fields = ", ".join(f".{snake(p['key'])} = {value(p)}" for p in c["params"])
    return f"::{ns + '::' if ns else ''}{struct}{{{fields}}}"


# scalar type -> the field's C++ type
CPP_FIELD = {
    "text": "std::string",
    "id": "std::string",
    "bool": "bool",
    "i64": "std::int64_t",
    "page": "std::int64_t",
    "u32": "std::uint32_t",
    "u16": "std::uint16_t",
    "texts": "std::vector<std::string>",
    "json": "common::Json",
    "list": "common::Json",
}


def cpp_field(p):
    rec = record_type(p["type"])
    if rec:
        return f"::{rec[1]}" if rec[0] == "record" else f"std::vector<::{rec[1]}>"
    ptype = p["type"]
    if ptype.endswith("?"):
        return f"std::optional<{CPP_FIELD[ptype[:-1]]}>"
    return CPP_FIELD[ptype]


def generate_args(manifest):
    cmds = [c for c in manifest["commands"] if takes_struct(c)]
    includes = sorted({p["include"] for c in cmds for p in c["params"] if "include" in p})
    lines = [
        "// Generated by tools/gen_commands.py from src/app/commands.json. Do not edit.",
        "// The named arguments of each command, one struct per command, fields in manifest order.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "#include <vector>",
        "",
        '#include "common/json.h"',
    ]
    lines += [f'#include "{h}"' for h in includes]
    lines.append("")
    for c in cmds:
        ns, struct = args_struct(c)
        if ns:
            lines.append(f"namespace {ns} {{")
        lines.append(f"// {c['name']}")
        lines.append(f"struct {struct} {{")
        for p in c["params"]:
            # Each field is value-initialised, so a caller may leave out the ones it does not set.
            lines.append(f"  {cpp_field(p)} {snake(p['key'])}{{}};")
        lines.append("};")
        if ns:
            lines.append(f"}}  // namespace {ns}")
        lines.append("")
    return "\n".join(lines)


# A reply of no record has one JSON form per C++ value type: the table checks, where it is compiled,
# that the handler answers the type its entry names.
PLAIN_REPLIES = ("string", "number", "boolean", "null", "string | null", "string[]")


def cpp_reply_check(c, value_type):
    reply = c.get("reply")
    if reply not in PLAIN_REPLIES:
        return []
    return [f"static_assert(kReplyShape<typename ResultValue<{value_type}>::type> == "
            f"{cpp_string(reply)},",
            f"              \"{c['name']}: the handler does not answer the reply its entry names\");"]


def cpp_wrapper(c):
    name = c["name"]
    params = c["params"]
    inject = c.get("inject", [])
    named = takes_struct(c)
    out = []
    fn = f"cmd_{name}"
    out.append(f"// {name}: {c['kind']}" + (f", {c['bridge']}" if c["kind"] == "async" else ""))
    out.append(f"void {fn}(shell::AppHandle& app, common::Json args, shell::Reply reply) {{")
    out.append(f"  static constexpr std::string_view kName = {cpp_string(name)};")

    def read_lines(indent):
        lines = []
        for p in params:
            v = "a_" + p["key"]
            lines.append(f"{indent}auto {v} = {cpp_read(p)};")
            lines.append(f"{indent}if (!{v}.ok()) {{")
            lines.append(f"{indent}  reply.reject({v}.failure());")
            lines.append(f"{indent}  return;")
            lines.append(f"{indent}}}")
        return lines

    def inject_lines(indent, which):
        return [indent + INJECT_CPP[i][1] for i in which if INJECT_CPP[i][1]]

    if c["kind"] == "sync":
        out.append("  app::guard(kName, reply, [&] {")
        out.extend(inject_lines("    ", inject))
        out.extend(read_lines("    "))
        if named:
            call_args = [INJECT_CPP[i][0] for i in inject] + [
                cpp_args_struct(c, lambda p: "std::move(a_" + p["key"] + ".value())")]
        else:
            call_args = [INJECT_CPP[i][0] for i in inject] + ["a_" + p["key"] + ".value()" for p in params]
        out.append(f"    auto call = [&] {{ return ::{c['handler']}({', '.join(call_args)}); }};")
        out.extend("    " + l for l in cpp_reply_check(c, "decltype(app::detail::call_as_result(call))"))
        out.append("    app::answer(kName, reply, app::detail::call_as_result(call));")
        out.append("  });")
        out.append("}")
        return "\n".join(out)

    bridge = c["bridge"]
    after = c.get("after")
    then = [
        "        [" + ("&app, " if after else "") + "reply](auto result) {",
        "          app::guard(kName, reply, [&] {",
    ]
    then += ["            " + l for l in cpp_reply_check(c, "decltype(result)")]
    if after:
        then.append(f"            if (result.ok()) ::{after}(app, result.value());")
    then += [
        "            app::answer(kName, reply, result);",
        "          });",
        "        });",
    ]
    if named:
        captures = "p_args = " + cpp_args_struct(c, lambda p: "std::move(a_" + p["key"] + ".value())")
        body_args = ["p_args"]
    else:
        captures = ", ".join(f"p_{p['key']} = std::move(a_{p['key']}.value())" for p in params)
        body_args = ["p_" + p["key"] for p in params]
    # Starting the task may fail too (no thread could be made): that also answers the call.
    out.append("  app::guard(kName, reply, [&] {")
    out.append("  app::spawn_task([&app, args = std::move(args), reply]() {")
    out.append("    app::guard(kName, reply, [&] {")
    if bridge == "own_step":
        out.extend(inject_lines("      ", inject))
    out.extend(read_lines("      "))
    if bridge == "run_blocking_state":
        out.append("      app::run_blocking_state(")
        out.append(f"        app, [{captures}](state::AppState& app_state) mutable {{")
        out.append(f"          return ::{c['handler']}({', '.join(['app_state'] + body_args)});")
        out.append("        },")
    elif bridge == "run_blocking_plain":
        out.append("      app::run_blocking_plain(")
        out.append(f"        [{captures}]() mutable {{")
        out.append(f"          return ::{c['handler']}({', '.join(body_args)});")
        out.append("        },")
    else:
        if named:
            call_args = [INJECT_CPP[i][0] for i in inject] + [
                cpp_args_struct(c, lambda p: "std::move(a_" + p["key"] + ".value())")]
        else:
            call_args = [INJECT_CPP[i][0] for i in inject] + [
                "std::move(a_" + p["key"] + ".value())" for p in params
            ]
        out.append(f"      auto step = ::{c['handler']}({', '.join(call_args)});")
        out.append("      app::run_blocking(")
        out.append(f"        std::move(step), {cpp_string(c['join_prefix'])},")
    out.extend(then)
    out.append("    });")
    out.append("  });")
    out.append("  });")
    out.append("}")
    return "\n".join(out)


def generate_cpp(manifest):
    cmds = manifest["commands"]
    headers = sorted({c["header"] for c in cmds})
    ordered = sorted(cmds, key=lambda c: (len(c["name"].encode()), c["name"]))
    lines = [
        "// Generated by tools/gen_commands.py from src/app/commands.json. Do not edit.",
        "// Included once, by src/app/dispatch.cpp.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "#include <string_view>",
        "#include <vector>",
        "",
        '#include "app/answer.h"',
        '#include "app/args.h"',
        '#include "app/runtime.h"',
        '#include "common/json.h"',
        '#include "live_audio/live_audio_manager.h"',
        '#include "shell/app_handle.h"',
        '#include "shell/reply.h"',
        '#include "state/app_state.h"',
    ]
    lines += [f'#include "{h}"' for h in headers]
    lines += ["", "namespace app::generated {", "namespace {", "",
              "// The reply a handler's value answers as, for values whose JSON form their C++ type",
              "// fixes; records are \"\" (their fields are held to the table by their tests).",
              "template <class T>",
              "constexpr std::string_view kReplyShape = \"\";"]
    for ctype, shape in (("std::string", "string"), ("bool", "boolean"), ("common::Unit", "null"),
                         ("std::nullptr_t", "null"), ("std::int64_t", "number"),
                         ("std::uint64_t", "number"), ("std::int32_t", "number"),
                         ("std::uint32_t", "number"), ("double", "number"),
                         ("std::optional<std::string>", "string | null"),
                         ("std::vector<std::string>", "string[]")):
        lines += ["template <>", f"constexpr std::string_view kReplyShape<{ctype}> = \"{shape}\";"]
    lines += ["template <class R>", "struct ResultValue {", "  using type = R;", "};",
              "template <class T>", "struct ResultValue<common::Result<T>> {", "  using type = T;",
              "};", ""]
    for c in cmds:
        lines.append(cpp_wrapper(c))
        lines.append("")
    lines += [
        "}  // namespace",
        "",
        "using Wrapper = void (*)(shell::AppHandle&, common::Json, shell::Reply);",
        "struct Entry {",
        "  std::string_view name;",
        "  Wrapper wrapper;",
        "  bool async;",
        "  std::string_view family;",
        "};",
        "",
        "// Ordered by byte length, then name.",
        "inline constexpr Entry kEntries[] = {",
    ]
    for c in ordered:
        lines.append(
            f"    {{{cpp_string(c['name'])}, &cmd_{c['name']}, {'true' if c['kind'] == 'async' else 'false'}, {cpp_string(c['family'])}}},"
        )
    if not ordered:
        lines.append('    {"", nullptr, false, ""},')
    lines += [
        "};",
        f"inline constexpr std::size_t kEntryCount = {len(ordered)};",
        "",
        "// The entries of each name length: [begin, end) in kEntries.",
        "struct Group {",
        "  std::uint16_t begin, end;",
        "};",
        f"inline constexpr std::size_t kMinNameLength = {NAME_MIN};",
        f"inline constexpr std::size_t kMaxNameLength = {NAME_MAX};",
        f"inline constexpr Group kGroups[{NAME_MAX + 1}] = {{",
    ]
    for length in range(NAME_MAX + 1):
        idx = [i for i, c in enumerate(ordered) if len(c["name"].encode()) == length]
        begin = idx[0] if idx else 0
        end = idx[-1] + 1 if idx else 0
        lines.append(f"    {{{begin}, {end}}},  // {length}")
    lines += ["};", "", "}  // namespace app::generated", ""]
    return "\n".join(lines)


# --- TypeScript ----------------------------------------------------------------------------


def ts_literal(v):
    if isinstance(v, str):
        return "'" + v.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n") + "'"
    return json.dumps(v, ensure_ascii=False)


def ts_value(expr, p):
    """What the method sends for parameter `p` given the caller's expression."""
    cl = p.get("client", {})
    if not cl.get("optional"):
        return expr
    default = ts_literal(cl.get("default"))
    if cl.get("when", "missing_or_null") == "missing":
        return f"{expr} === undefined ? {default} : {expr}"
    return f"{expr} ?? {default}"


def ts_param(key, p):
    opt = "?" if p.get("client", {}).get("optional") else ""
    return f"{key}{opt}: {ts_type(p['type'])}"


def ts_method(c):
    """One method: a single argument object whose fields are the command's keys, so a key added
    anywhere in the manifest cannot move what a caller's value is sent as."""
    params = c["params"]
    name = camel(c["name"])
    # A reply of a named record is of that type; any other is the caller's to say.
    generic, reply = ("", c["reply"]) if "reply" in c else ("<T = any>", "T")
    if not params:
        return f"  {name}: {generic}() => invoke({ts_literal(c['name'])}, {{}}) as Promise<{reply}>,"
    fields = "; ".join(ts_param(p["key"], p) for p in params)
    all_optional = all(p.get("client", {}).get("optional") for p in params)
    sig = f"args: {{ {fields} }}" + (" = {}" if all_optional else "")
    entries = [f"{p['key']}: {ts_value('args.' + p['key'], p)}" for p in params]
    body = "{ " + ", ".join(entries) + " }"
    return f"  {name}: {generic}({sig}) => invoke({ts_literal(c['name'])}, {body}) as Promise<{reply}>,"


def ts_interface(tname, fields):
    lines = [f"export interface {tname} {{"]
    for field, expr in fields.items():
        lines.append(f"  {field}: {expr};")
    lines.append("}")
    return "\n".join(lines)


def generate_ts_types(manifest):
    """The records of the table, alone in a file that imports nothing, so that any module of the
    interface can name them without importing the client (and the transport below it)."""
    lines = ["// Generated by tools/gen_commands.py from src/app/commands.json. Do not edit.",
             "// The records the core answers, by name.", ""]
    for tname, fields in manifest.get("types", {}).items():
        lines += [ts_interface(tname, fields), ""]
    return "\n".join(lines)


def generate_ts(manifest):
    cmds = manifest["commands"]
    named = [t for t in manifest.get("types", {})
             if any(t in (ts_type_refs(c["reply"]) or []) for c in cmds if "reply" in c)]
    lines = [
        "// Generated by tools/gen_commands.py from src/app/commands.json. Do not edit.",
        "/* eslint-disable @typescript-eslint/no-explicit-any */",
        "import { invoke } from '../transport';",
    ]
    if named:
        lines.append("import type { " + ", ".join(named) + " } from './types';")
    lines += [
        "",
        "// The records, from the file beside this one.",
        "export type * from './types';",
        "",
        "export const commands = {",
    ]
    lines += [ts_method(c) for c in cmds]
    lines += [
        "};",
        "",
        "export type CommandMethod = keyof typeof commands;",
        "",
        "/** What a method is called with: nothing, or its one argument object. */",
        "export type CommandArgs<M extends CommandMethod> = Parameters<(typeof commands)[M]>;",
        "",
        "/** The command each method sends. */",
        "export const COMMAND_OF: { readonly [M in CommandMethod]: string } = {",
    ]
    lines += [f"  {camel(c['name'])}: {ts_literal(c['name'])}," for c in cmds]
    lines += [
        "};",
        "",
        "export const COMMAND_NAMES: readonly string[] = [",
    ]
    lines += [f"  {ts_literal(c['name'])}," for c in cmds]
    lines += ["];", ""]
    return "\n".join(lines)


# --- entry ------------------------------------------------------------------------------------


def write(path, text):
    # An output already as made is left untouched, so that what includes it is not rebuilt.
    if read_or_none(path) == text:
        return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def read_or_none(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def load(path):
    with open(path, encoding="utf-8") as f:
        return validate(json.load(f))


def ts_types_path(client):
    """The file of records beside the client (`types.ts`), which the client imports."""
    return os.path.join(os.path.dirname(client), "types.ts") if client else None


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--cpp")
    ap.add_argument("--args")
    ap.add_argument("--ts")
    ap.add_argument("--check", action="store_true",
                    help="write nothing; fail when a given output differs from what the manifest makes")
    a = ap.parse_args(argv)
    if not a.cpp and not a.args and not a.ts:
        ap.error("give --cpp, --args and/or --ts")
    try:
        manifest = load(a.manifest)
    except (OSError, ValueError, ManifestError) as e:
        print(f"gen_commands: {a.manifest}: {e}", file=sys.stderr)
        return 1
    outputs = [(path, make(manifest)) for path, make in ((a.cpp, generate_cpp), (a.args, generate_args),
                                                   (a.ts, generate_ts),
                                                   (ts_types_path(a.ts), generate_ts_types))
               if path]
    if a.check:
        stale = [path for path, text in outputs if read_or_none(path) != text]
        for path in stale:
            print(f"gen_commands: {path} is not what {a.manifest} makes: generate it again",
                  file=sys.stderr)
        return 1 if stale else 0
    for path, text in outputs:
        write(path, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

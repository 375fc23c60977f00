#!/usr/bin/env python3
"""Git merge driver for src/app/commands.json: merges the command lists by name.

Usage (git config): merge.commands.driver = python3 tools/merge_commands.py %O %A %B
Commands added on either side are kept (ours first, then theirs in their order); a command
changed on one side only takes that change; a command changed differently on both sides is a
conflict (exit 1, our file left as it was). The named reply records (`types`) merge the same way. The result is written in the one layout of the file:
indent 2, non-ASCII kept.
"""
import json
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def merge_named(b, o, t, conflicts):
    """The entries {name: value} of ours and theirs merged against the base, in ours' order then
    theirs'; a name changed differently on both sides goes to `conflicts`."""
    merged = []
    for name, cmd in o.items():
        if name in t and t[name] != cmd:
            if name in b and b[name] == cmd:
                cmd = t[name]
            elif not (name in b and b[name] == t[name]):
                conflicts.append(name)
        elif name not in t and name in b and b[name] != cmd:
            pass  # ours changed it, theirs deleted it: keep ours
        elif name not in t and name in b:
            continue  # deleted on their side
        merged.append((name, cmd))
    for name, cmd in t.items():
        if name not in o and name not in b:
            merged.append((name, cmd))
    return merged


def main(base_path, ours_path, theirs_path):
    base, ours, theirs = load(base_path), load(ours_path), load(theirs_path)
    by_name = lambda doc: {c["name"]: c for c in doc["commands"]}
    conflicts = []
    merged = [c for _, c in merge_named(by_name(base), by_name(ours), by_name(theirs), conflicts)]
    types = merge_named(base.get("types", {}), ours.get("types", {}), theirs.get("types", {}), conflicts)
    if conflicts:
        sys.stderr.write("commands.json: changed on both sides: %s\n" % ", ".join(conflicts))
        return 1
    doc = dict(ours)
    if ours.get("about") != theirs.get("about") and base.get("about") == ours.get("about"):
        doc["about"] = theirs.get("about")
    if types:
        doc = {k: v for k, v in doc.items() if k != "commands"}
        doc["types"] = dict(types)
    doc["commands"] = merged
    with open(ours_path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))

"""The check of a command's reply against the command table's types (src/app/commands.json), for
the replies that are the analysis sidecar's answer passed on unchanged (`reply_from`: "sidecar"):
the core answers them as they are, so the stand-in's answer is the core's reply. The same rules
as the core's own check of its records (tests/app/reply_types_test.cpp)."""

import json
import os
import re

MANIFEST = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "src", "app", "commands.json")


def _manifest():
    with open(MANIFEST, encoding="utf-8") as f:
        return json.load(f)


_TABLE = _manifest()
TYPES = _TABLE["types"]
REPLIES = {c["name"]: c["reply"] for c in _TABLE["commands"] if c.get("reply_from") == "sidecar"}


def _of_type(v, expr, at, faults):
    for alt in expr.split(" | "):
        if alt == "null" and v is None:
            return True
        if alt == "string" and isinstance(v, str):
            return True
        if alt == "number" and isinstance(v, (int, float)) and not isinstance(v, bool):
            return True
        if alt == "boolean" and isinstance(v, bool):
            return True
        if alt == "unknown":
            return True
        if len(alt) >= 2 and alt[0] == alt[-1] == "'" and v == alt[1:-1]:
            return True
        if alt.endswith("[]") and isinstance(v, list):
            for i, item in enumerate(v):
                if not _of_type(item, alt[:-2], f"{at}[{i}]", faults):
                    faults.append(f"{at}[{i}]: not {alt[:-2]}")
            return True
        m = re.match(r"^Record<string, (.+)>$", alt)
        if m and isinstance(v, dict):
            for key, item in v.items():
                if not _of_type(item, m.group(1), f"{at}.{key}", faults):
                    faults.append(f"{at}.{key}: not {m.group(1)}")
            return True
        if alt in TYPES and isinstance(v, dict):
            _record(v, alt, at, faults)
            return True
    return False


def _record(v, name, at, faults):
    fields = TYPES[name]
    for field, expr in fields.items():
        key = field.rstrip("?")
        if key not in v:
            if not field.endswith("?"):
                faults.append(f"{at}.{key}: missing")
            continue
        if not _of_type(v[key], expr, f"{at}.{key}", faults):
            faults.append(f"{at}.{key}: not {expr}")
    for key in v:
        if key not in fields and key + "?" not in fields:
            faults.append(f"{at}.{key}: not in the table")


def reply_faults(value, command):
    """What of `value` is not the reply the table names for `command` ([] when it is)."""
    reply = REPLIES[command]
    faults = []
    if not _of_type(value, reply, command, faults):
        faults.append(f"{command}: not {reply}")
    return faults

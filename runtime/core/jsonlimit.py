"""Reading JSON with a bound on nesting: the same bound the core applies to every JSON it reads
(kMaxJsonDepth in src/common/json_parse.h). Python's decoder recurses once per level and ends
in a RecursionError far below what a hostile file or request can nest; text deeper than the
bound is refused as a ValueError, like any other malformed JSON, before the decoder sees it."""

import json

MAX_DEPTH = 256


def nesting_fault(text):
    """The refusal for text nesting arrays and objects deeper than MAX_DEPTH, or None."""
    if isinstance(text, (bytes, bytearray)):
        text = text.decode("utf-8", "surrogateescape")
    depth = 0
    in_string = False
    escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth > MAX_DEPTH:
                return f"JSON 嵌套超过 {MAX_DEPTH} 层"
        elif c in "]}":
            if depth:
                depth -= 1
    return None


def loads(text, **kwargs):
    """json.loads, refusing text nested deeper than MAX_DEPTH with a ValueError."""
    fault = nesting_fault(text)
    if fault:
        raise ValueError(fault)
    return json.loads(text, **kwargs)


def load(f, **kwargs):
    return loads(f.read(), **kwargs)

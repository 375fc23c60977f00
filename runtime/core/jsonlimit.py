"""Reading JSON with a bound on nesting: the same bound the core applies to every JSON it reads
(kMaxJsonDepth in src/common/json_parse.h). Python's decoder recurses once per level and ends
in a RecursionError far below what a hostile file or request can nest; text deeper than the
bound is refused as a ValueError, like any other malformed JSON, before the decoder sees it."""

import json
import re
from json.decoder import scanstring

MAX_DEPTH = 256
_WS = " \t\n\r"
_SCALAR_START = '"-0123456789'


# What the depth count stops at: a bracket, or the quote that opens a string.
_TOKEN = re.compile(r'[\[\]{}"]')
# A string as the decoder reads it: from its quote to the closing one, escapes taken whole; one
# left open runs to the end of the text.
_STRING = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*(?:"|\\?\Z)', re.S)


def _string_end(text, quote):
    """Where the string that opens at `quote` ends, just past its closing quote. The decoder's
    own scan finds it for a well-formed string, in one pass however many escapes it holds; the
    pattern for any other."""
    try:
        return scanstring(text, quote + 1, False)[1]
    except ValueError:
        return _STRING.match(text, quote).end()


def nesting_fault(text):
    """The refusal for text nesting arrays and objects deeper than MAX_DEPTH, or None. Only the
    brackets outside strings count; a closing one with nothing open is passed over. A string is
    passed over whole, not character by character: a configuration on standard input carries a
    whole manuscript in one string."""
    if isinstance(text, (bytes, bytearray)):
        text = text.decode("utf-8", "surrogateescape")
    if text.count("[") + text.count("{") <= MAX_DEPTH:
        return None  # not enough opening brackets to go past the bound, in strings or not
    depth = 0
    pos = 0
    while True:
        for m in _TOKEN.finditer(text, pos):
            c = m.group()
            if c in "[{":
                depth += 1
                if depth > MAX_DEPTH:
                    return f"JSON 嵌套超过 {MAX_DEPTH} 层"
            elif c == '"':
                pos = _string_end(text, m.start())
                break
            elif depth:
                depth -= 1
        else:
            return None


def _skip_ws(text, i):
    while i < len(text) and text[i] in _WS:
        i += 1
    return i


def _skip_value(text, i):
    """Where the value that starts at `i` ends, counting brackets without decoding what they
    hold (no recursion, whatever the nesting); None when it does not end well."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c == '"':
            try:
                _, i = scanstring(text, i + 1)
            except ValueError:
                return None
            if depth == 0:
                return i
            continue
        if c in "[{":
            depth += 1
        elif c in "]}":
            if depth == 0:
                return i  # the end of the enclosing object
            depth -= 1
            if depth == 0:
                return i + 1
        elif c == "," and depth == 0:
            return i
        i += 1
    return None


def top_level_scalar(text, key):
    """The value of `key` in the top-level object of `text` when that value is a text or a
    number, read by one scan that decodes only the top level's keys and that value, so that it
    answers for text nested too deep to parse. The last of repeated keys counts, as in
    json.loads. None when the top level is not a well-formed object or has no such value."""
    if isinstance(text, (bytes, bytearray)):
        text = text.decode("utf-8", "surrogateescape")
    i = _skip_ws(text, 0)
    if i >= len(text) or text[i] != "{":
        return None
    found = None
    i = _skip_ws(text, i + 1)
    if i < len(text) and text[i] == "}":
        return None
    while True:
        if i >= len(text) or text[i] != '"':
            return None
        try:
            name, i = scanstring(text, i + 1)
        except ValueError:
            return None
        i = _skip_ws(text, i)
        if i >= len(text) or text[i] != ":":
            return None
        i = _skip_ws(text, i + 1)
        if i >= len(text):
            return None
        if name == key and text[i] in _SCALAR_START:
            try:
                found, i = json.JSONDecoder().raw_decode(text, i)
            except ValueError:
                return None
        else:
            found = None if name == key else found
            end = _skip_value(text, i)
            if end is None or end == i:
                return None
            i = end
        i = _skip_ws(text, i)
        if i >= len(text):
            return None
        if text[i] == "}":
            return found if not text[i + 1:].strip(_WS) else None
        if text[i] != ",":
            return None
        i = _skip_ws(text, i + 1)


def loads(text, **kwargs):
    """json.loads, refusing text nested deeper than MAX_DEPTH with a ValueError."""
    fault = nesting_fault(text)
    if fault:
        raise ValueError(fault)
    return json.loads(text, **kwargs)


def load(f, **kwargs):
    return loads(f.read(), **kwargs)

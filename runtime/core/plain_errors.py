"""Failures of a model call in words a user understands, in the interface's language.

`explain(cause, lang, plan)` answers one message: first what happened and what to do, in the
user's terms (the plan's name and address when the model cannot be reached), then - only when
there is one - a detail line with the underlying system or library text. Nothing else in the
sidecar turns a raw connection error into a message.
"""

import errno
import json
import os
import socket
import urllib.error

from core import ui_words
from core.ui_words import LANGS  # the interface's languages, one list


def _table():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plain_errors.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# The words live in plain_errors.json beside this file, which the core compiles in as well.
_TABLE = _table()
TEXTS = _TABLE["texts"]

# Raw library texts (curl, urllib, the system) and what they mean.
_RAW_TEXTS = tuple((needle, kind) for needle, kind in _TABLE["raw_texts"])

_ERRNOS = {
    errno.ECONNREFUSED: "refused",
    errno.EHOSTUNREACH: "unreachable",
    errno.ENETUNREACH: "unreachable",
    errno.ETIMEDOUT: "timeout",
    errno.ECONNRESET: "read_failed",
}


def lang_of(ui_lang):
    """The interface language of a configuration value (the one rule, core.ui_words)."""
    return ui_words.lang_of(ui_lang)


def say(key, lang, **values):
    return TEXTS[key][lang_of(lang)].format(**values)


def kind_of(cause):
    """What a raw failure (an exception or its text) means: "refused", "no_host", "unreachable",
    "timeout", "read_failed", or None when it is not a connection failure we know."""
    if isinstance(cause, urllib.error.URLError) and not isinstance(cause, urllib.error.HTTPError):
        reason = cause.reason
        if isinstance(reason, BaseException):
            return kind_of(reason)
        cause = str(reason)
    if isinstance(cause, (socket.timeout, TimeoutError)):
        return "timeout"
    if isinstance(cause, socket.gaierror):
        return "no_host"
    if isinstance(cause, OSError) and cause.errno in _ERRNOS:
        return _ERRNOS[cause.errno]
    if isinstance(cause, ConnectionRefusedError):
        return "refused"
    text = str(cause).lower()
    for needle, kind in _RAW_TEXTS:
        if needle in text:
            return kind
    return None


def detail_of(cause):
    """The underlying text, as the detail line shows it."""
    if isinstance(cause, urllib.error.URLError) and not isinstance(cause, urllib.error.HTTPError):
        cause = cause.reason
    text = str(cause).strip()
    if isinstance(cause, (socket.timeout, TimeoutError)) and not text:
        text = "timed out"
    return text


def with_detail(message, detail, lang):
    detail = str(detail or "").strip()
    if not detail or detail == message:
        return message
    return message + "\n" + say("detail", lang, detail=detail)


def explain(cause, lang, plan, seconds=None, call="chat"):
    """One message for a failed model call. `plan` is the endpoint block: name, base_url, model,
    network_scope. A known connection failure gets the plain words and the raw text as detail;
    anything else gets the general words with the raw text as detail. `call` "chat" words time-outs
    and unknown failures as the research chat's; any other call gets the words of any model call."""
    kind = kind_of(cause)
    name = str(plan.get("name") or plan.get("model") or plan.get("provider") or "").strip() or "—"
    url = str(plan.get("base_url") or "").strip() or "—"
    model = str(plan.get("model") or "").strip() or "—"
    values = {"name": name, "url": url, "model": model, "seconds": seconds if seconds is not None else "?"}
    if kind == "refused":
        key = "not_running" if plan.get("network_scope") == "loopback" else "refused"
    elif kind == "timeout":
        key = "connect_timeout" if call == "chat" else "no_answer"
    elif kind in ("no_host", "unreachable", "read_failed"):
        key = "unreachable" if kind == "read_failed" else kind
    else:
        key = "failed" if call == "chat" else "no_contact"
    return with_detail(say(key, lang, **values), detail_of(cause), lang)

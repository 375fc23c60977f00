"""One chat call to an OpenAI-compatible endpoint, with a time limit of its own. The key goes
only into the request's Authorization header: no error text or reply carries it. The endpoint
is the one the core resolved for the project's level (see core.llm): no other is reached, no
redirect is followed, and no proxy is used for a loopback or private-network endpoint."""

import json
import os
import re
import socket
import time
import urllib.error
import urllib.request

from core import llm
from core import plain_errors
from core.store import UserError

DEFAULT_TIMEOUT_S = 180.0


def call_timeout():
    try:
        value = float(os.environ.get("VANTREL_MODEL_TIMEOUT_S", ""))
        return value if value > 0 else DEFAULT_TIMEOUT_S
    except ValueError:
        return DEFAULT_TIMEOUT_S


def endpoint_from(block):
    """(base_url, model, api_key, network_scope) of an `llm`/`vlm` block, or None when it names
    no endpoint. UserError when the block is not one the core resolved."""
    if not isinstance(block, dict):
        return None
    base = str(block.get("base_url") or "").strip()
    model = str(block.get("model") or block.get("llm_model") or "").strip()
    if not base or not model:
        return None
    try:
        scope = llm.given_scope(block)
    except llm.ModelError as e:
        raise UserError(str(e)) from None
    key = block.get("api_key")
    return base, model, key if isinstance(key, str) else "", scope


def _redact(text, key):
    return text.replace(key, "***") if key else text


def chat(endpoint, system, user, timeout=None, max_tokens=2048):
    """The answer's text and its token count."""
    base, model, key, scope = endpoint
    timeout = timeout or call_timeout()
    deadline = time.monotonic() + timeout
    url = base.rstrip("/") + "/chat/completions"
    if not url.lower().startswith(("http://", "https://")):
        raise UserError("模型接口地址必须以 http:// 或 https:// 开头")
    body = json.dumps({"model": model, "temperature": 0.2, "max_tokens": max_tokens, "stream": False,
                       "messages": [{"role": "system", "content": system},
                                    {"role": "user", "content": user}]}).encode("utf-8")
    headers = {"Content-Type": "application/json"}
    if key:
        headers["Authorization"] = "Bearer " + key
    req = urllib.request.Request(url, data=body, headers=headers, method="POST")
    try:
        with llm.opener({"base_url": base, "network_scope": scope}).open(req, timeout=timeout) as resp:
            chunks = []
            while True:
                if time.monotonic() > deadline:
                    raise socket.timeout()
                chunk = resp.read(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        reply = json.loads(b"".join(chunks).decode("utf-8"))
    except urllib.error.HTTPError as e:
        raise UserError(f"模型接口返回错误: HTTP {e.code}") from None
    except (socket.timeout, TimeoutError):
        raise UserError(f"模型接口在 {int(timeout)} 秒内没有答复") from None
    except (urllib.error.URLError, OSError) as e:
        # The plan's address in plain words; the library's text (key removed) on a detail line.
        plan = {"base_url": base, "model": model, "network_scope": scope}
        failure = UserError(_redact(plain_errors.explain(e, "zh", plan, seconds=int(timeout), call="model"), key))
        # What the connection failure was ("refused", "no_host", …), for callers that word it.
        failure.kind = plain_errors.kind_of(e)
        raise failure from None
    except ValueError:
        raise UserError("模型接口的回复不是 JSON") from None
    try:
        text = reply["choices"][0]["message"]["content"]
    except (KeyError, IndexError, TypeError):
        raise UserError("模型接口的回复缺少 choices") from None
    if not isinstance(text, str):
        text = ""
    usage = reply.get("usage") if isinstance(reply, dict) else None
    tokens = usage.get("total_tokens") if isinstance(usage, dict) else None
    return text, tokens if isinstance(tokens, int) else 0


def json_answer(text):
    """The JSON object in an answer (bare or in a fenced block), or None: then it is text."""
    t = (text or "").strip()
    m = re.search(r"```(?:json)?\s*(.*?)```", t, re.S)
    if m:
        t = m.group(1).strip()
    try:
        v = json.loads(t)
    except ValueError:
        start, end = t.find("{"), t.rfind("}")
        if start < 0 or end <= start:
            return None
        try:
            v = json.loads(t[start:end + 1])
        except ValueError:
            return None
    return v if isinstance(v, dict) else None

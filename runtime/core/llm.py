"""Calls to an OpenAI-compatible chat-completions endpoint (the `vlm` object of a verb's
configuration), shared by the sidecar's model-backed verbs and the chat agent. Standard library
only.

The API key travels only in the Authorization header and never reaches a message. Which
endpoint a project's text may go to is decided by the core alone: it resolves the endpoint for
the project's confidentiality level and passes it in the verb's configuration with its
`network_scope` ("loopback", "private" or "public"). The sidecar sends only to an endpoint that
carries that answer, reaches loopback and private-network endpoints without any proxy of the
environment, and follows no redirect.
"""

import json
import os
import re
import socket
import urllib.error
import urllib.request
from urllib.parse import urlsplit

from core import release
from core.store import UserError

TIMEOUT_S = 120
USER_AGENT = "Vantrel-Desktop/" + release.VERSION


class ModelError(Exception):
    """A failed model call; the text is shown to the user as it is."""


SCOPES = ("loopback", "private", "public")
REFUSED = "模型端点未经核心按课题保密级别核准，已拒绝发送课题内容。"


def given_scope(block):
    """The core's `network_scope` of an endpoint block; ModelError when the core gave none."""
    scope = block.get("network_scope") if isinstance(block, dict) else None
    if scope not in SCOPES:
        raise ModelError(REFUSED)
    return scope


def check_level(vlm, security_level=None):
    """Refuses an endpoint the core did not resolve. The level itself was applied by the core
    when it resolved the endpoint; the sidecar keeps no copy of that rule."""
    given_scope(vlm)


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        raise urllib.error.HTTPError(req.full_url, code, "redirect refused", headers, fp)


def _origin(url):
    """(scheme, host, port) of a URL, or None when it has no host."""
    try:
        parts = urlsplit(str(url or "").strip())
        scheme, host = parts.scheme.lower(), (parts.hostname or "").lower()
        port = parts.port or {"http": 80, "https": 443}.get(scheme)
    except ValueError:
        return None
    return (scheme, host, port) if host else None


class _GivenOrigin(urllib.request.BaseHandler):
    """Lets a request through only to the scheme, host and port of the endpoint it was given."""
    handler_order = 100

    def __init__(self, base_url):
        self.origin = _origin(base_url)

    def _check(self, req):
        if self.origin is None or _origin(req.full_url) != self.origin:
            raise urllib.error.URLError(REFUSED)
        return req

    http_request = https_request = _check


def opener(block, env_proxy=True):
    """The one opener of every HTTP client of the sidecar, for the endpoint `block` as the core
    gave it: only the block's own scheme, host and port are reached, no redirect is followed,
    and no proxy of the environment is used unless the core said the endpoint is public (nor
    at all with `env_proxy` false). ModelError when the block carries no scope from the core."""
    scope = given_scope(block)
    handlers = [_NoRedirect(), _GivenOrigin(block.get("base_url"))]
    if scope != "public" or not env_proxy:
        handlers.append(urllib.request.ProxyHandler({}))
    return urllib.request.build_opener(*handlers)


def http_url(url):
    """True for an absolute http(s) URL."""
    return url.lower().startswith(("http://", "https://")) and len(url) > len("https://")


def chat_url(base_url):
    return (base_url or "").rstrip("/") + "/chat/completions"


def thinking_switch(body, vlm, thinking):
    url, model, provider = (str(vlm.get(k) or "").lower() for k in ("base_url", "model", "provider"))
    enabled = thinking == "enabled"
    if "dashscope" in url or model.startswith("qwen") or "qwen" in provider:
        body["enable_thinking"] = enabled
    elif "deepseek" in url or model.startswith("deepseek") or model.startswith("pm-"):
        body["thinking"] = {"type": "enabled" if enabled else "disabled"}


def timeout_seconds():
    try:
        return max(1.0, float(os.environ.get("VANTREL_MODEL_TIMEOUT_S", "120")))
    except ValueError:
        return 120.0


def open_request(vlm, body):
    """POSTs the body; answers the open response. ModelError on any failure."""
    url = chat_url(vlm.get("base_url", ""))
    given_scope(vlm)
    if not http_url(url):
        raise ModelError(f"模型端点地址无效: {url}")
    req = urllib.request.Request(url, data=json.dumps(body, ensure_ascii=False).encode("utf-8"), method="POST")
    req.add_header("Content-Type", "application/json")
    req.add_header("User-Agent", USER_AGENT)
    key = str(vlm.get("api_key") or "").strip()
    if key:
        req.add_header("Authorization", "Bearer " + key)
    try:
        return opener(vlm).open(req, timeout=timeout_seconds())
    except urllib.error.HTTPError as e:
        try:
            text = e.read().decode("utf-8", "replace")
        except OSError:
            text = ""
        raise ModelError(f"模型接口返回错误 HTTP {e.code}: {text[:300]}") from None
    except (urllib.error.URLError, socket.timeout, OSError) as e:
        raise ModelError(f"请求模型失败（{vlm.get('model', '')}）: {getattr(e, 'reason', e)}") from None


def complete(vlm, system, user, thinking="disabled", max_tokens=4096):
    """One non-streamed call; answers (content text, total tokens or None)."""
    body = {"model": vlm.get("model", ""), "temperature": 0.1, "max_tokens": max_tokens,
            "messages": [{"role": "system", "content": system}, {"role": "user", "content": user}]}
    thinking_switch(body, vlm, thinking)
    try:
        with open_request(vlm, body) as resp:
            raw = resp.read().decode("utf-8", "replace")
    except (socket.timeout, TimeoutError):
        raise ModelError(f"模型响应超时（{int(timeout_seconds())} 秒）") from None
    try:
        reply = json.loads(raw)
    except ValueError as e:
        raise ModelError(f"解析模型响应失败: {e}") from None
    choices = reply.get("choices") if isinstance(reply, dict) else None
    first = choices[0] if isinstance(choices, list) and choices and isinstance(choices[0], dict) else {}
    message = first.get("message") if isinstance(first.get("message"), dict) else {}
    content = message.get("content") if isinstance(message.get("content"), str) else ""
    usage = reply.get("usage") if isinstance(reply, dict) else None
    tokens = usage.get("total_tokens") if isinstance(usage, dict) and isinstance(usage.get("total_tokens"), int) else None
    return content, tokens


_FENCE = re.compile(r"^```[^\n]*\n(.*)```\s*$", re.S)


def json_object(content):
    """The JSON object in a model's reply (inside a code fence or between prose), or None."""
    text = content.strip()
    m = _FENCE.match(text)
    if m:
        text = m.group(1).strip()
    start, end = text.find("{"), text.rfind("}")
    if start < 0 or end <= start:
        return None
    try:
        value = json.loads(text[start:end + 1])
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def endpoint_of(config):
    vlm = config.get("vlm")
    if not isinstance(vlm, dict):
        return None
    base = str(vlm.get("base_url") or "").strip().rstrip("/")
    model = str(vlm.get("model") or "").strip()
    if not base or not model:
        raise UserError("模型端点缺少 base_url 或 model")
    if not base.startswith(("http://", "https://")):
        raise UserError("模型端点地址必须以 http:// 或 https:// 开头")
    try:
        scope = given_scope(vlm)
    except ModelError as e:
        raise UserError(str(e)) from None
    return {"base_url": base, "model": model, "api_key": str(vlm.get("api_key") or ""),
            "network_scope": scope}


def _extract_json(content):
    text = content.strip()
    fence = re.match(r"^```(?:json)?\s*(.*?)\s*```$", text, re.S)
    if fence:
        text = fence.group(1)
    try:
        value = json.loads(text)
    except ValueError:
        start, end = text.find("{"), text.rfind("}")
        if start < 0 or end <= start:
            raise UserError("模型返回的内容不是有效的 JSON")
        try:
            value = json.loads(text[start:end + 1])
        except ValueError:
            raise UserError("模型返回的内容不是有效的 JSON")
    if not isinstance(value, dict):
        raise UserError("模型返回的 JSON 不是对象")
    return value


def ask_json(endpoint, system, user, options=None):
    """One chat completion whose answer must be a JSON object; a refusal, an HTTP error or
    any other answer raises UserError with a short reason."""
    body = {"model": endpoint["model"], "temperature": 0,
            "messages": [{"role": "system", "content": system}, {"role": "user", "content": user}]}
    if isinstance(options, dict) and options.get("thinking") in ("enabled", "disabled"):
        body["thinking"] = {"type": options["thinking"]}
    req = urllib.request.Request(endpoint["base_url"] + "/chat/completions", method="POST",
                                 data=json.dumps(body, ensure_ascii=False).encode("utf-8"),
                                 headers={"Content-Type": "application/json"})
    if endpoint["api_key"]:
        req.add_header("Authorization", "Bearer " + endpoint["api_key"])
    try:
        with opener(endpoint).open(req, timeout=TIMEOUT_S) as resp:
            raw = resp.read()
    except urllib.error.HTTPError as e:
        raise UserError(f"模型服务返回错误 HTTP {e.code}")
    except (urllib.error.URLError, OSError) as e:
        reason = getattr(e, "reason", e)
        raise UserError(f"无法连接模型服务：{reason}")
    try:
        answer = json.loads(raw.decode("utf-8", errors="replace"))
        content = answer["choices"][0]["message"]["content"]
    except (ValueError, KeyError, IndexError, TypeError):
        raise UserError("模型服务的应答格式无法识别")
    if not isinstance(content, str):
        raise UserError("模型服务的应答格式无法识别")
    return _extract_json(content)

"""Asking an OpenAI-compatible model endpoint (the `vlm` object of a verb's configuration)
for one JSON object. The key travels only in the request header; no message here names it."""

import json
import re
import urllib.error
import urllib.request

from core.store import UserError

TIMEOUT_S = 120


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
    return {"base_url": base, "model": model, "api_key": str(vlm.get("api_key") or "")}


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
        with urllib.request.urlopen(req, timeout=TIMEOUT_S) as resp:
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

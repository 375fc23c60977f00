"""Model probe: tests a compute plan's OpenAI-compatible endpoint, or looks for model servers.

Reads one JSON object on standard input and prints one JSON object on standard output.

  {"action": "test", "base_url", "api_key", "llm_model", "vlm_model", "test_vision",
   "network_scope", "allowed_security_levels"}
    A small chat request to llm_model (else vlm_model), and with test_vision one to vlm_model
    carrying a small generated PNG.
  {"action": "discover", "custom_base_url", "custom_api_key", "custom_network_scope"}
    The custom URL (when given) and the loopback defaults of Ollama (11434), LM Studio (1234)
    and vLLM (8000), each asked for its models.

Where a URL points, and which levels admit it, is the core's answer (`network_scope`,
`allowed_security_levels`): a URL without a valid scope from the core is not contacted.

Short time-outs, no redirects, no proxies: every request goes through core.llm's opener, which
reaches only the host it was given. A key is sent only to the URL it came with, in the
Authorization header; it never appears in the answer or on standard error. Standard library
only, besides core.llm.
"""

import json
import os
import struct
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import zlib

if __package__ in (None, ""):  # run as a script: the runtime root holds the `core` package
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from core.llm import opener  # noqa: E402

CHAT_TIMEOUT = 20.0
LIST_TIMEOUT = 2.5
SCOPES = ("loopback", "private", "public")
LOCAL_SERVERS = [
    ("Ollama", "ollama", "http://127.0.0.1:11434/v1"),
    ("LM Studio", "lm_studio", "http://127.0.0.1:1234/v1"),
    ("vLLM", "vllm", "http://127.0.0.1:8000/v1"),
]
VISION_HINTS = ("vl", "vision", "llava", "qwen2.5-vl", "qwen-vl", "minicpm-v", "gemma3", "pixtral", "internvl",
                "moondream", "bakllava", "glm-4v", "-v")


def _join(base, path):
    return base.rstrip("/") + path


def _request(endpoint, url, key, body=None, timeout=CHAT_TIMEOUT):
    """(status, parsed JSON or None, failure or None, elapsed ms). `endpoint` is the block
    {"base_url", "network_scope"} the URL belongs to; it is reached through core.llm's opener,
    here without any proxy of the environment."""
    headers = {"Accept": "application/json", "User-Agent": "vantrel-model-probe"}
    data = None
    if body is not None:
        data = json.dumps(body).encode("utf-8")
        headers["Content-Type"] = "application/json"
    if key:
        headers["Authorization"] = f"Bearer {key}"
    started = time.monotonic()
    try:
        req = urllib.request.Request(url, data=data, headers=headers, method="POST" if data else "GET")
        with opener(endpoint, env_proxy=False).open(req, timeout=timeout) as resp:
            raw = resp.read(4 << 20)
            status = resp.status
    except urllib.error.HTTPError as e:
        detail = ""
        try:
            detail = _short(e.read(2000).decode("utf-8", "replace"), key)
        except Exception:
            pass
        return e.code, None, _failure("probe.http_status", detail, status=str(e.code)), _ms(started)
    except (urllib.error.URLError, OSError, ValueError) as e:
        reason = getattr(e, "reason", e)
        return 0, None, _failure("probe.unreachable", _short(reason, key)), _ms(started)
    try:
        return status, json.loads(raw.decode("utf-8")), None, _ms(started)
    except ValueError:
        return status, None, _failure("probe.not_json"), _ms(started)


# A failed step of a test: its kind, the words (Chinese, as the interface shows them when it has no
# words of its own for the kind) and the raw cause, which only ever stands on the detail line.
WORDS = {
    "probe.bad_endpoint": "端点地址无效（需要 http:// 或 https:// 开头）",
    "probe.unreachable": "无法连接端点",
    "probe.http_status": "端点返回 HTTP {status}",
    "probe.not_json": "端点的回答不是 JSON",
    "probe.no_reply": "端点的回答里没有模型回复",
    "probe.no_model": "未填写模型名称",
    "probe.no_vision_model": "未填写视觉模型名称",
}


def _failure(kind, detail="", **fields):
    text = WORDS[kind].format(**fields)
    if detail:
        text += "\n详情：" + detail
    return {"kind": kind, "text": text, "fields": dict(fields, detail=detail) if detail else dict(fields)}


def _short(text, key):
    text = " ".join(str(text).split())[:300]
    return text.replace(key, "••••") if key else text


def _ms(started):
    return int((time.monotonic() - started) * 1000)


def _png():
    """A 32×32 PNG: a dark square on white."""
    w = h = 32
    rows = b"".join(b"\x00" + bytes(255 if not (8 <= x < 24 and 8 <= y < 24) else 30 for x in range(w))
                    for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def _chat(endpoint, key, model, image=False):
    import base64
    content = "Reply with the single word: ok"
    if image:
        url = "data:image/png;base64," + base64.b64encode(_png()).decode("ascii")
        content = [{"type": "text", "text": "What shape is in this picture? Answer in one word."},
                   {"type": "image_url", "image_url": {"url": url}}]
    body = {"model": model, "messages": [{"role": "user", "content": content}], "max_tokens": 16,
            "temperature": 0, "stream": False}
    status, doc, error, elapsed = _request(endpoint, _join(endpoint["base_url"], "/chat/completions"), key, body)
    if error is None:
        choices = doc.get("choices") if isinstance(doc, dict) else None
        if not isinstance(choices, list) or not choices:
            error = _failure("probe.no_reply")
    return error is None, elapsed, error


def _set_failure(answer, which, failure):
    """The step's error text, kind and fields in the answer (`which` is "text" or "vision")."""
    answer[which + "_error"] = failure["text"]
    answer[which + "_error_kind"] = failure["kind"]
    answer[which + "_error_fields"] = failure["fields"]


def test(config):
    base_url = str(config.get("base_url") or "")
    key = str(config.get("api_key") or "")
    llm = str(config.get("llm_model") or "")
    vlm = str(config.get("vlm_model") or "")
    text_model = llm or vlm
    valid = config.get("network_scope") in SCOPES
    levels = config.get("allowed_security_levels") if valid else None
    answer = {"ok": False, "summary": "", "text_model": text_model, "text_ok": False, "text_elapsed_ms": 0,
              "text_error": None, "vision_model": vlm, "vision_ok": None, "vision_elapsed_ms": 0,
              "vision_error": None, "text_error_kind": None, "text_error_fields": None,
              "vision_error_kind": None, "vision_error_fields": None,
              "allowed_security_levels": [x for x in levels if isinstance(x, str)] if isinstance(levels, list) else []}
    if not valid:
        _set_failure(answer, "text", _failure("probe.bad_endpoint"))
        answer["summary"] = "连接失败：" + WORDS["probe.bad_endpoint"]
        return answer
    endpoint = {"base_url": base_url, "network_scope": config["network_scope"]}
    if not text_model:
        _set_failure(answer, "text", _failure("probe.no_model"))
    else:
        ok, elapsed, error = _chat(endpoint, key, text_model)
        answer.update(text_ok=ok, text_elapsed_ms=elapsed)
        if error:
            _set_failure(answer, "text", error)
    if config.get("test_vision", True) is not False:
        if not vlm:
            answer["vision_ok"] = False
            _set_failure(answer, "vision", _failure("probe.no_vision_model"))
        else:
            ok, elapsed, error = _chat(endpoint, key, vlm, image=True)
            answer.update(vision_ok=ok, vision_elapsed_ms=elapsed)
            if error:
                _set_failure(answer, "vision", error)
    answer["ok"] = answer["text_ok"] and answer["vision_ok"] is not False
    if answer["ok"]:
        answer["summary"] = f"连接成功：文本模型 {answer['text_elapsed_ms']} ms" + (
            f"，视觉模型 {answer['vision_elapsed_ms']} ms" if answer["vision_ok"] else "")
    else:
        # The summary is one line: the first failure's words, never its raw cause.
        first = answer["text_error"] or answer["vision_error"] or "未知原因"
        answer["summary"] = "连接失败：" + first.split("\n")[0]
    return answer


def _models(base_url, key, provider, scope):
    """(reachable, elapsed ms, [models]) of one server."""
    endpoint = {"base_url": base_url, "network_scope": scope}
    if provider == "ollama":
        root = base_url.rstrip("/")
        if root.endswith("/v1"):
            root = root[:-3]
        status, doc, error, elapsed = _request(endpoint, root + "/api/tags", key, timeout=LIST_TIMEOUT)
        if error is None and isinstance(doc, dict) and isinstance(doc.get("models"), list):
            out = []
            for m in doc["models"]:
                if isinstance(m, dict) and isinstance(m.get("name"), str):
                    item = {"id": m["name"], "is_vision_hint": _vision_hint(m["name"])}
                    if isinstance(m.get("size"), (int, float)):
                        item["size_mb"] = round(m["size"] / (1024 * 1024), 1)
                    out.append(item)
            return True, elapsed, out
    status, doc, error, elapsed = _request(endpoint, _join(base_url, "/models"), key, timeout=LIST_TIMEOUT)
    if error is not None:
        return status != 0, elapsed, []
    data = doc.get("data") if isinstance(doc, dict) else None
    out = [{"id": m["id"], "is_vision_hint": _vision_hint(m["id"])}
           for m in (data if isinstance(data, list) else []) if isinstance(m, dict) and isinstance(m.get("id"), str)]
    return True, elapsed, out


def _vision_hint(name):
    n = name.lower()
    return any(h in n for h in VISION_HINTS)


def discover(config):
    endpoints = []
    custom = config.get("custom_base_url")
    if isinstance(custom, str) and custom.strip():
        url = custom.strip()
        reachable, elapsed, models = (False, 0, [])
        if config.get("custom_network_scope") in SCOPES:
            reachable, elapsed, models = _models(url, str(config.get("custom_api_key") or ""), "custom",
                                                 config["custom_network_scope"])
        endpoints.append({"label": "自定义地址", "base_url": url, "provider": "custom", "reachable": reachable,
                          "elapsed_ms": elapsed, "models": models})
    for label, provider, url in LOCAL_SERVERS:
        reachable, elapsed, models = _models(url, "", provider, "loopback")
        endpoints.append({"label": label, "base_url": url, "provider": provider, "reachable": reachable,
                          "elapsed_ms": elapsed, "models": models})
    return {"endpoints": endpoints}


def main():
    try:
        config = json.loads(sys.stdin.buffer.read().decode("utf-8") or "{}")
    except ValueError:
        sys.stderr.write("探测配置不是 JSON\n")
        return 2
    if not isinstance(config, dict):
        sys.stderr.write("探测配置不是 JSON 对象\n")
        return 2
    action = config.get("action")
    if action not in ("test", "discover"):
        sys.stderr.write(f"未知的探测动作: {action}\n")
        return 2
    try:
        answer = test(config) if action == "test" else discover(config)
    except Exception as e:  # the system's words first, never a traceback
        try:
            from core import plain_errors
        except ImportError:  # run as a script: its own folder is the first on the path
            import plain_errors
        sys.stderr.write(plain_errors.with_detail("程序内部出错，请重试；如果再次出现，请把下方的详情发给我们",
                                                  f"{type(e).__name__}: {e}", "zh") + "\n")
        return 3
    sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

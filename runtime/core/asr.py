"""Speech-to-text through an OpenAI-compatible `/audio/transcriptions` endpoint.

The endpoint is used only when the configuration names one and the core admitted it for the
project's confidentiality level: the core passes the `asr` block with its `network_scope`
(core.llm), null when the level refuses the endpoint, and the sidecar keeps no host rule of its
own. It is reached through core.llm's opener (no redirect, no proxy of the environment for a
loopback or private-network endpoint). The key travels only in the Authorization header and
never appears in a message.
"""

import json
import mimetypes
import os
import urllib.error
import urllib.request
import uuid

from core import llm
from core.parsers import EngineError

TIMEOUT_S = 600


# Why a recording is not sent: the cause, the name the interface words it by, and its reason in
# the sidecar's words.
REASONS = {"speech_service_missing": "未配置语音转写服务",
           "speech_service_refused": "当前课题的保密级别不允许调用该语音转写服务",
           "speech_service_not_local": "已选择「仅本机离线 Whisper」，但语音转写服务不在本机"}


def endpoint_decision(config):
    """Answers (endpoint dict, None) or (None, the cause of REASONS it is not sent for). A
    provider of "local_whisper" promises that the recording stays on this computer, so it takes
    only a loopback endpoint."""
    asr = config.get("asr") if isinstance(config, dict) else None
    asr = asr if isinstance(asr, dict) else {}
    base = asr.get("base_url") if isinstance(asr.get("base_url"), str) else ""
    if not base.strip():
        return None, "speech_service_missing"
    try:
        scope = llm.given_scope(asr)
    except llm.ModelError:
        return None, "speech_service_refused"
    if asr.get("provider") == "local_whisper" and scope != "loopback":
        return None, "speech_service_not_local"
    return {"base_url": base.strip().rstrip("/"),
            "model": asr.get("model") if isinstance(asr.get("model"), str) and asr.get("model").strip() else "whisper-1",
            "api_key": asr.get("api_key") if isinstance(asr.get("api_key"), str) else "",
            "network_scope": scope}, None


def _multipart(fields, file_field, file_name, file_bytes):
    boundary = "----vt" + uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n{value}\r\n".encode())
    ctype = mimetypes.guess_type(file_name)[0] or "application/octet-stream"
    safe_name = file_name.replace('"', "_").replace("\r", "_").replace("\n", "_")
    parts.append(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{file_field}\"; "
                 f"filename=\"{safe_name}\"\r\nContent-Type: {ctype}\r\n\r\n".encode())
    parts.append(file_bytes)
    parts.append(f"\r\n--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


def transcribe(endpoint, path):
    """Answers (full text, [(start_ms, end_ms, text)], total tokens). Failures raise EngineError
    with the engine exit code of their kind: 4 quota, 5 network, 6 key or model."""
    with open(path, "rb") as f:
        data = f.read()
    body, ctype = _multipart({"model": endpoint["model"], "response_format": "verbose_json"},
                             "file", os.path.basename(path), data)
    req = urllib.request.Request(endpoint["base_url"] + "/audio/transcriptions", data=body, method="POST")
    req.add_header("Content-Type", ctype)
    if endpoint["api_key"].strip():
        req.add_header("Authorization", "Bearer " + endpoint["api_key"].strip())
    try:
        with llm.opener(endpoint).open(req, timeout=TIMEOUT_S) as resp:
            raw = resp.read()
    except urllib.error.HTTPError as e:
        status = e.code
        if status in (402, 429):
            raise EngineError("QUOTA_EXHAUSTED", f"语音转写服务额度不足 (HTTP {status})", 4, "QUOTA_EXHAUSTED")
        if status in (401, 403, 400, 404, 415, 422):
            raise EngineError("AUTH_OR_MODEL_ERROR", f"语音转写服务拒绝请求 (HTTP {status})：请检查 Key 或模型", 6,
                              "AUTH_OR_MODEL_ERROR")
        raise EngineError("NETWORK_ERROR", f"语音转写服务暂时不可用 (HTTP {status})", 5, "NETWORK_ERROR")
    except (urllib.error.URLError, TimeoutError, OSError) as e:
        reason = getattr(e, "reason", e)
        raise EngineError("NETWORK_ERROR", f"无法连接语音转写服务: {reason}", 5, "NETWORK_ERROR")
    try:
        reply = json.loads(raw.decode("utf-8", "replace"))
    except ValueError:
        reply = {"text": raw.decode("utf-8", "replace")}
    if not isinstance(reply, dict):
        raise EngineError("ASR_BAD_REPLY", "语音转写服务返回了无法识别的结果")
    text = reply.get("text") if isinstance(reply.get("text"), str) else ""
    segments = []
    for seg in reply.get("segments") or []:
        if not isinstance(seg, dict) or not isinstance(seg.get("text"), str):
            continue
        try:
            start = int(round(float(seg.get("start", 0)) * 1000))
            end = int(round(float(seg.get("end", 0)) * 1000))
        except (TypeError, ValueError):
            start = end = None
        if seg["text"].strip():
            segments.append((start, end, seg["text"].strip()))
    usage = reply.get("usage") if isinstance(reply.get("usage"), dict) else {}
    tokens = usage.get("total_tokens") if isinstance(usage.get("total_tokens"), int) else 0
    return text.strip(), segments, max(tokens, 0)

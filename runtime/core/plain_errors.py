"""Failures of a model call in words a user understands, in the interface's language.

`explain(cause, lang, plan)` answers one message: first what happened and what to do, in the
user's terms (the plan's name and address when the model cannot be reached), then - only when
there is one - a detail line with the underlying system or library text. Nothing else in the
sidecar turns a raw connection error into a message.
"""

import errno
import socket
import urllib.error

LANGS = ("zh", "en", "ja")

TEXTS = {
    "detail": {"zh": "详情：{detail}", "en": "Details: {detail}", "ja": "詳細：{detail}"},
    "not_running": {
        "zh": "本地方案「{name}」（{url}）没有在运行。请先启动它的模型服务，或在「设置 → 算力配置」中换用其他方案后重试。",
        "en": "The local plan “{name}” ({url}) is not running. Start its model server, or choose another plan in Settings → Compute, then try again.",
        "ja": "ローカルプラン「{name}」（{url}）は起動していません。モデルサーバーを起動するか、「設定 → 計算リソース」で別のプランを選んでから再試行してください。",
    },
    "refused": {
        "zh": "方案「{name}」（{url}）拒绝了连接：那里没有模型服务在运行。请检查地址，或在「设置 → 算力配置」中换用其他方案。",
        "en": "The plan “{name}” ({url}) refused the connection: no model server is running there. Check the address, or choose another plan in Settings → Compute.",
        "ja": "プラン「{name}」（{url}）が接続を拒否しました。そこではモデルサーバーが動いていません。アドレスを確認するか、「設定 → 計算リソース」で別のプランを選んでください。",
    },
    "unreachable": {
        "zh": "无法连接到方案「{name}」（{url}）。请检查地址和网络连接后重试。",
        "en": "The plan “{name}” ({url}) cannot be reached. Check its address and the network connection, then try again.",
        "ja": "プラン「{name}」（{url}）に接続できません。アドレスとネットワーク接続を確認してから再試行してください。",
    },
    "no_host": {
        "zh": "找不到方案「{name}」的服务器地址（{url}）。请检查地址拼写和网络连接。",
        "en": "The server address of the plan “{name}” ({url}) cannot be found. Check the address and the network connection.",
        "ja": "プラン「{name}」のサーバーアドレス（{url}）が見つかりません。アドレスとネットワーク接続を確認してください。",
    },
    "connect_timeout": {
        "zh": "请求对话模型失败（{model}）：方案「{name}」（{url}）在 {seconds} 秒内没有回应。请确认模型服务已启动，稍后重试。",
        "en": "The model ({model}) of the plan “{name}” ({url}) did not answer within {seconds} seconds. Make sure its server is running and try again later.",
        "ja": "プラン「{name}」（{url}）のモデル（{model}）が {seconds} 秒以内に応答しませんでした。サーバーが起動していることを確認し、しばらくしてから再試行してください。",
    },
    "read_timeout": {
        "zh": "对话模型响应超时（{seconds} 秒）：回答中途停了下来，已收到的文字保留在上方。请重试。",
        "en": "The model stopped sending for {seconds} seconds in the middle of its answer. The text received so far is kept above; please try again.",
        "ja": "モデルが回答の途中で {seconds} 秒間応答しなくなりました。受信済みのテキストは上に残してあります。再試行してください。",
    },
    "total_timeout": {
        "zh": "对话模型没有在 {seconds} 秒的总时限内完成回答，已停止等待；已收到的文字保留在上方。请重试或缩短问题。",
        "en": "The model did not finish its answer within the overall limit of {seconds} seconds, so the assistant stopped waiting. The text received so far is kept above; please try again or ask a shorter question.",
        "ja": "モデルが全体の制限時間 {seconds} 秒以内に回答を終えなかったため、待機を打ち切りました。受信済みのテキストは上に残してあります。再試行するか、質問を短くしてください。",
    },
    "cut_off": {
        "zh": "回答被截断了：模型的回复在结束标记之前就中断了，已收到的文字保留在上方。请重试。",
        "en": "The answer was cut off: the model's reply ended before its end marker. The text received so far is kept above; please try again.",
        "ja": "回答が途中で切れました。モデルの応答が終了マーカーの前に途切れました。受信済みのテキストは上に残してあります。再試行してください。",
    },
    "read_failed": {
        "zh": "读取对话模型响应失败：连接在回答途中断开了，已收到的文字保留在上方。请重试。",
        "en": "The connection to the model broke off in the middle of its answer. The text received so far is kept above; please try again.",
        "ja": "回答の途中でモデルとの接続が切れました。受信済みのテキストは上に残してあります。再試行してください。",
    },
    "failed": {
        "zh": "请求对话模型失败（{model}）：无法与方案「{name}」（{url}）通信。请检查该方案的设置后重试。",
        "en": "The request to the model ({model}) of the plan “{name}” ({url}) failed. Check the plan's settings and try again.",
        "ja": "プラン「{name}」（{url}）のモデル（{model}）へのリクエストに失敗しました。プランの設定を確認してから再試行してください。",
    },
    "empty": {
        "zh": "对话模型返回了空内容，请重试或检查模型配置。",
        "en": "The model returned an empty answer. Try again, or check the model settings.",
        "ja": "モデルの回答が空でした。再試行するか、モデルの設定を確認してください。",
    },
    "http": {
        "zh": "对话模型接口返回错误 HTTP {status}: {detail}",
        "en": "The model server answered with an error (HTTP {status}): {detail}",
        "ja": "モデルサーバーがエラーを返しました（HTTP {status}）：{detail}",
    },
    "bad_reply": {
        "zh": "解析对话模型响应失败: {detail}",
        "en": "The model's reply could not be read (it is not valid JSON): {detail}",
        "ja": "モデルの応答を読み取れませんでした（JSON ではありません）：{detail}",
    },
    "bad_stream": {
        "zh": "解析对话模型流式响应失败: {detail}",
        "en": "The model's streamed reply could not be read: {detail}",
        "ja": "モデルのストリーミング応答を読み取れませんでした：{detail}",
    },
    "bad_url": {
        "zh": "对话模型端点地址无效: {url}",
        "en": "The model address of the plan is not valid: {url}",
        "ja": "プランのモデルアドレスが正しくありません：{url}",
    },
}

# Raw library texts (curl, urllib, the system) and what they mean.
_RAW_TEXTS = (
    ("connection refused", "refused"),
    ("couldn't connect to server", "refused"),
    ("failed to connect", "refused"),
    ("name or service not known", "no_host"),
    ("could not resolve host", "no_host"),
    ("temporary failure in name resolution", "no_host"),
    ("nodename nor servname", "no_host"),
    ("no route to host", "unreachable"),
    ("network is unreachable", "unreachable"),
    ("timed out", "timeout"),
    ("timeout", "timeout"),
    ("connection reset", "read_failed"),
    ("remote end closed connection", "read_failed"),
)

_ERRNOS = {
    errno.ECONNREFUSED: "refused",
    errno.EHOSTUNREACH: "unreachable",
    errno.ENETUNREACH: "unreachable",
    errno.ETIMEDOUT: "timeout",
    errno.ECONNRESET: "read_failed",
}


def lang_of(ui_lang):
    """The interface language of a configuration value; Chinese when it names none of the three."""
    text = str(ui_lang or "").strip().lower()
    for lang in LANGS:
        if text.startswith(lang):
            return lang
    return "zh"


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


def explain(cause, lang, plan, seconds=None):
    """One message for a failed model call. `plan` is the endpoint block: name, base_url, model,
    network_scope. A known connection failure gets the plain words and the raw text as detail;
    anything else gets the general words with the raw text as detail."""
    kind = kind_of(cause)
    name = str(plan.get("name") or plan.get("model") or plan.get("provider") or "").strip() or "—"
    url = str(plan.get("base_url") or "").strip() or "—"
    model = str(plan.get("model") or "").strip() or "—"
    values = {"name": name, "url": url, "model": model, "seconds": seconds if seconds is not None else "?"}
    if kind == "refused":
        key = "not_running" if plan.get("network_scope") == "loopback" else "refused"
    elif kind == "timeout":
        key = "connect_timeout"
    elif kind in ("no_host", "unreachable", "read_failed"):
        key = "unreachable" if kind == "read_failed" else kind
    else:
        key = "failed"
    return with_detail(say(key, lang, **values), detail_of(cause), lang)

"""The `embed` verb: one vector per text block of a project, stored in `block_vectors`.

Provider "local_builtin" computes the built-in embedding (core.embedding) in process; provider
"openai_compatible" asks an OpenAI-compatible `/embeddings` endpoint: only the one the core
admitted for the project's confidentiality level and passed in the configuration on standard
input ({"base_url", "model", "api_key", "network_scope"}), reached as core.llm reaches model
endpoints (no redirect, no proxy for loopback or private networks). A block whose stored vector
was made from the same text by the same model is skipped unless --force is given.
"""

import json
import struct
import time
import urllib.error
import urllib.request

from core import embedding, llm
from core.store import UserError, connect, require_case

BATCH_ROWS = 500
ENDPOINT_BATCH = 64
ENDPOINT_TIMEOUT_S = 120


def _content_hash(model_id, text):
    return embedding.vector_digest(model_id, text)


def _given_endpoint(config, base_url, model):
    """The endpoint block the core gave, which must be the one named on the command line."""
    block = config if isinstance(config, dict) else {}
    try:
        llm.given_scope(block)
    except llm.ModelError as e:
        raise UserError(str(e)) from None
    given = str(block.get("base_url") or "").strip()
    if given != base_url.strip() or str(block.get("model") or "").strip() != model.strip():
        raise UserError(llm.REFUSED)
    if not llm.http_url(given):
        raise UserError("向量接口地址必须以 http:// 或 https:// 开头")
    return block


def _endpoint_vectors(endpoint, texts):
    """Vectors of `texts` from an OpenAI-compatible endpoint, in input order."""
    base_url, model, api_key = endpoint["base_url"], endpoint["model"], endpoint.get("api_key")
    url = base_url.strip().rstrip("/") + "/embeddings"
    body = json.dumps({"model": model, "input": texts}).encode("utf-8")
    headers = {"Content-Type": "application/json"}
    if isinstance(api_key, str) and api_key:
        headers["Authorization"] = "Bearer " + api_key
    req = urllib.request.Request(url, data=body, headers=headers, method="POST")
    try:
        with llm.opener(endpoint).open(req, timeout=ENDPOINT_TIMEOUT_S) as resp:
            reply = json.loads(resp.read().decode("utf-8"))
    except urllib.error.HTTPError as e:
        raise UserError(f"向量接口返回错误: HTTP {e.code}") from None
    except (urllib.error.URLError, OSError) as e:
        raise UserError(f"无法连接向量接口: {getattr(e, 'reason', e)}") from None
    except ValueError:
        raise UserError("向量接口的回复不是 JSON") from None
    data = reply.get("data") if isinstance(reply, dict) else None
    if not isinstance(data, list) or len(data) != len(texts):
        raise UserError("向量接口的回复缺少 data")
    data = sorted(data, key=lambda d: d.get("index", 0) if isinstance(d, dict) else 0)
    out = []
    for d in data:
        vec = d.get("embedding") if isinstance(d, dict) else None
        if not isinstance(vec, list) or not vec or not all(isinstance(x, (int, float)) for x in vec):
            raise UserError("向量接口的回复含有无效向量")
        out.append([float(x) for x in vec])
    return out


def _activate_model(conn, model_id, dimensions):
    conn.execute("UPDATE embedding_meta SET is_active = 0 WHERE model_id <> ?", (model_id,))
    updated = conn.execute(
        "UPDATE embedding_meta SET is_active = 1, dimensions = ?, created_at = CURRENT_TIMESTAMP "
        "WHERE model_id = ?", (dimensions, model_id)).rowcount
    if not updated:
        conn.execute("INSERT INTO embedding_meta (model_id, dimensions, is_active) VALUES (?, ?, 1)",
                     (model_id, dimensions))


def embed(db_path, case_id, provider, model=None, base_url=None, config=None, force=False):
    """`config` is the document of --config-stdin; for an endpoint provider it holds the
    endpoint the core admitted."""
    started = time.monotonic()
    endpoint = None
    if provider == "local_builtin":
        model_id = embedding.MODEL_ID
    elif provider == "openai_compatible":
        if not model or not base_url:
            raise UserError("向量接口需要模型名称和接口地址")
        endpoint = _given_endpoint(config, base_url, model)
        model_id = model
    else:
        raise UserError(f"本机边车不支持的向量提供方: {provider}")

    conn = connect(db_path)
    try:
        require_case(conn, case_id)
        blocks = conn.execute(
            "SELECT id, content_text FROM blocks WHERE case_id = ? "
            "AND LENGTH(TRIM(COALESCE(content_text, ''))) > 0 ORDER BY rowid", (case_id,)).fetchall()
        cached = dict(conn.execute(
            "SELECT block_id, content_hash FROM block_vectors WHERE case_id = ? AND model_id = ?",
            (case_id, model_id)).fetchall())
        todo, skipped = [], 0
        for block_id, text in blocks:
            h = _content_hash(model_id, text)
            if not force and cached.get(block_id) == h:
                skipped += 1
            else:
                todo.append((block_id, text, h))

        dimensions = embedding.DIMENSIONS if provider == "local_builtin" else None
        step = BATCH_ROWS if provider == "local_builtin" else ENDPOINT_BATCH
        for start in range(0, len(todo), step):
            chunk = todo[start:start + step]
            if provider == "local_builtin":
                blobs = [embedding.embed_blob(text) for _, text, _ in chunk]
            else:
                vectors = _endpoint_vectors(endpoint, [t for _, t, _ in chunk])
                dims = {len(v) for v in vectors}
                if len(dims) != 1 or (dimensions is not None and dims != {dimensions}):
                    raise UserError("向量接口返回的维度不一致")
                dimensions = dims.pop()
                blobs = [struct.pack("<%df" % dimensions, *v) for v in vectors]
            conn.execute("BEGIN IMMEDIATE")
            try:
                conn.executemany(
                    "INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
                    "content_hash, updated_at) VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
                    "ON CONFLICT(block_id, model_id) DO UPDATE SET case_id = excluded.case_id, "
                    "dimensions = excluded.dimensions, vector_blob = excluded.vector_blob, "
                    "content_hash = excluded.content_hash, updated_at = CURRENT_TIMESTAMP",
                    [(bid, case_id, model_id, dimensions, blob, h)
                     for (bid, _, h), blob in zip(chunk, blobs)])
                conn.execute("COMMIT")
            except BaseException:
                conn.execute("ROLLBACK")
                raise

        conn.execute("BEGIN IMMEDIATE")
        try:
            # Vectors of blocks that are blank now, or gone, no longer describe anything.
            conn.execute(
                "DELETE FROM block_vectors WHERE case_id = ? AND model_id = ? AND block_id NOT IN "
                "(SELECT id FROM blocks WHERE case_id = ? AND LENGTH(TRIM(COALESCE(content_text, ''))) > 0)",
                (case_id, model_id, case_id))
            if dimensions is None:  # an endpoint with nothing to embed: keep what is stored
                row = conn.execute("SELECT dimensions FROM block_vectors WHERE case_id = ? AND model_id = ? "
                                   "LIMIT 1", (case_id, model_id)).fetchone()
                dimensions = row[0] if row else 0
            _activate_model(conn, model_id, dimensions)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        indexed = conn.execute("SELECT COUNT(*) FROM block_vectors WHERE case_id = ? AND model_id = ?",
                               (case_id, model_id)).fetchone()[0]
    finally:
        conn.close()
    return {
        "case_id": case_id,
        "provider": provider,
        "model_id": model_id,
        "dimensions": dimensions,
        "total_blocks": len(blocks),
        "indexed_blocks": indexed,
        "skipped_cached": skipped,
        "elapsed_ms": int((time.monotonic() - started) * 1000),
    }

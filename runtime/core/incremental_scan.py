"""The incremental scan of a project's source folder (`filing-scan-incremental`) and the
re-filing call that follows an incremental import (`filing-finalize-incremental`).

The scan lists the importable files of the folder that the project has neither imported
(`raw_files.file_hash`) nor ignored (`case_ignored_files`). Archives are unpacked into
<vault>/out/vault/zip_staging/<case> and their members listed instead. Hidden files,
"__MACOSX" folders and symbolic links are not followed.
"""

import hashlib
import os
import stat
import sys

from core import store, zip_extract
from core.store import UserError

IMPORTABLE = {
    "pdf", "png", "jpg", "jpeg", "webp", "tif", "tiff", "docx", "xlsx", "xlsm", "xls", "csv", "tsv",
    "txt", "md", "markdown", "json", "log", "mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "amr",
    "wma", "mp4", "mov", "mkv", "avi", "webm", "m4v",
}


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1024 * 1024), b""):
            h.update(chunk)
    return h.hexdigest()


def _walk(root):
    """Regular files under root, in a stable order; links and hidden entries are skipped."""
    stack = [root]
    while stack:
        folder = stack.pop()
        try:
            entries = sorted(os.scandir(folder), key=lambda e: e.name)
        except OSError:
            continue
        subdirs = []
        for e in entries:
            if e.name.startswith(".") or e.name == "__MACOSX":
                continue
            try:
                st = e.stat(follow_symlinks=False)
            except OSError:
                continue
            if stat.S_ISDIR(st.st_mode):
                subdirs.append(e.path)
            elif stat.S_ISREG(st.st_mode):
                yield e.path, st.st_size
        stack.extend(reversed(subdirs))


def _candidate(path, name, ext, size, digest, root, zip_source=""):
    where = zip_source or path
    rel_folder = os.path.relpath(os.path.dirname(where), root)
    in_sub = rel_folder not in (".", "")
    return {"path": path, "file_name": name, "ext": ext, "size_bytes": size, "sha256": digest,
            "zip_source": zip_source, "cloud_status": "local", "cloud_stub_path": "",
            "zone": "subfolder" if in_sub else "unsorted",
            "folder_display": rel_folder.replace(os.sep, "/") if in_sub else "",
            "inferred_party": "", "party_reason": "", "inferred_role": "", "detected_folder_key": ""}


def scan(db_path, vault_root, case_id, target_dir=None):
    conn = store.connect(db_path)
    try:
        row = conn.execute("SELECT source_dir, filing_dir FROM cases WHERE id = ?", (case_id,)).fetchone()
        if row is None:
            raise UserError(f"研究课题不存在: {case_id}")
        source_dir, filing_dir = row
        ingested = {r[0] for r in conn.execute(
            "SELECT file_hash FROM raw_files WHERE case_id = ? AND file_hash IS NOT NULL AND file_hash <> ''",
            (case_id,))}
        ignored = {r[0] for r in conn.execute("SELECT file_hash FROM case_ignored_files WHERE case_id = ?", (case_id,))}
    finally:
        conn.close()
    root = (target_dir or "").strip() or (source_dir or "").strip()
    result = {"candidates": [], "counts": {"total": 0}, "filing_dir": filing_dir or "",
              "skipped_ingested": 0, "skipped_ignored": 0, "source_dir": root}
    if not root or not os.path.isdir(root):
        return result
    root = os.path.realpath(root)
    seen = set()

    def offer(path, name, size, digest, zip_source=""):
        ext = os.path.splitext(name)[1].lstrip(".").lower()
        if ext not in IMPORTABLE or name.startswith("."):
            return
        if digest in ingested:
            result["skipped_ingested"] += 1
        elif digest in ignored:
            result["skipped_ignored"] += 1
        elif digest not in seen:
            seen.add(digest)
            result["candidates"].append(_candidate(path, name, ext, size, digest, root, zip_source))

    staging = None
    if vault_root and store.is_safe_case_id(case_id):
        staging = os.path.join(vault_root, "out", "vault", "zip_staging", case_id)
    for path, size in _walk(root):
        name = os.path.basename(path)
        if name.lower().endswith(".zip"):
            if staging is None:
                continue
            try:
                members = zip_extract.extract_zip(path, staging)
            except (zip_extract.ZipRefused, OSError) as e:
                sys.stderr.write(f"跳过压缩包 {name}: {e}\n")
                continue
            for m in members:
                offer(m["path"], m["file_name"], m["size_bytes"], m["sha256"], path)
            continue
        try:
            digest = _sha256(path)
        except OSError:
            continue
        offer(path, name, size, digest)
    result["counts"]["total"] = len(result["candidates"])
    return result


def finalize(db_path, case_id):
    """Re-filing of the project folder is the organiser's work; here nothing is moved."""
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
    finally:
        conn.close()
    return {"filing_dir": "", "moved_files": 0, "exported_docs": 0, "needs_split_bundles": []}

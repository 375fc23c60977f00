"""The incremental scan of a project's folders (`filing-scan-incremental`) and the re-filing
call that follows an incremental import (`filing-finalize-incremental`).

The scan walks the source folder and the filing folder (or only a given target folder) and
lists the importable files that the project has neither imported (`raw_files.file_hash`) nor
ignored (`case_ignored_files`). What the program wrote itself is never offered: the folders it
writes into (its export and filing work folders) and every file an export or a filing step lists
in its folder's manifest; a file is never taken for the program's by its name alone (a user's
README.md is the user's). Office owner files ("~$a.docx", the lock files Word and Excel keep) and
empty files are never offered either. Files in the filing folder's unsorted
area come with the zone "unsorted", files in one of its numbered folders with that folder's key;
the project's filing folder is read so also when no export wrote a manifest into it. Archives are
unpacked into <vault>/out/vault/zip_staging/<case> and their members listed instead. Hidden files,
"__MACOSX" folders and symbolic links are not followed.

Every other file it leaves out is answered under "left_out" with its reason, one of the kinds of
scan_rules.json (the table the core's candidate scan compiles in), at most max_left_out_listed
of them one by one, all of them counted by kind under "left_out_counts".
"""

import hashlib
import json
import os
import stat
import sys

from core import store, zip_extract
from core.filing import MANIFEST, zone_of_folder
from core.store import UserError

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "scan_rules.json"), encoding="utf-8") as _f:
    RULES = json.load(_f)
IMPORTABLE = frozenset(RULES["importable_extensions"])
KINDS = frozenset(RULES["left_out_kinds"])


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1024 * 1024), b""):
            h.update(chunk)
    return h.hexdigest()


def is_program_folder(name, parent_name):
    """A folder the program writes into itself (an export's, a filing step's work folder)."""
    if name in RULES["program_folders"]:
        return True
    return any(name.startswith(n["prefix"]) and parent_name.startswith(n["parent_prefix"])
               for n in RULES["program_nested_folders"])


def is_office_owner_file(name):
    """The lock file Word or Excel keeps beside an open document ("~$a.docx")."""
    ext = os.path.splitext(name)[1].lstrip(".").lower()
    return name.startswith(RULES["office_owner_prefix"]) and ext in RULES["office_owner_extensions"]


class LeftOut:
    """The files a scan leaves out, each with its reason; bounded, counted whole."""

    def __init__(self):
        self.files, self.counts, self.total = [], {}, 0

    def add(self, path, kind, detail="", zip_source=None, member=None):
        assert kind in KINDS, kind
        assert kind != "archive_unreadable" or detail in RULES["archive_refusals"], detail
        self.counts[kind] = self.counts.get(kind, 0) + 1
        self.total += 1
        if len(self.files) < RULES["max_left_out_listed"]:
            self.files.append({"path": path, "file_name": os.path.basename(path), "kind": kind,
                               "detail": detail, "zip_source": zip_source or None, "member": member})

    def answer(self):
        return {"left_out": sorted(self.files, key=lambda f: f["path"]), "left_out_counts": self.counts,
                "left_out_total": self.total}


def _walk(root, manifests, left_out):
    """Regular files under root, in a stable order; links and hidden entries are skipped, and so
    are the program's own folders. A folder holding a manifest registers the files its export
    wrote."""
    stack = [root]
    while stack:
        folder = stack.pop()
        try:
            entries = sorted(os.scandir(folder), key=lambda e: e.name)
        except OSError:
            left_out.add(folder, "unreadable")
            continue
        exported = _exported_files(folder)
        if exported is not None:
            manifests[folder] = exported
        subdirs = []
        for e in entries:
            if e.name.startswith(".") or e.name == "__MACOSX":
                continue
            try:
                st = e.stat(follow_symlinks=False)
            except OSError:
                left_out.add(e.path, "unreadable")
                continue
            if stat.S_ISDIR(st.st_mode):
                if is_program_folder(e.name, os.path.basename(folder)):
                    left_out.add(e.path, "program_folder")
                else:
                    subdirs.append(e.path)
            elif stat.S_ISREG(st.st_mode):
                yield e.path, st.st_size
        stack.extend(reversed(subdirs))


def _read_json(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
        with os.fdopen(fd, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return None
    return data if isinstance(data, dict) else None


def _exported_files(folder):
    """The files, relative to `folder`, that an export or a filing step wrote there by its
    manifests; None when the folder holds no manifest."""
    out, found = set(), False
    filing = _read_json(os.path.join(folder, MANIFEST))
    if filing is not None:
        found = True
        files = filing.get("files")
        for entry in files if isinstance(files, list) else []:
            if isinstance(entry, dict) and isinstance(entry.get("name"), str):
                out.add(os.path.join(str(entry.get("folder") or ""), entry["name"]))
    for name in RULES["export_manifests"]:
        manifest = _read_json(os.path.join(folder, name))
        if manifest is None:
            continue
        found = True
        exports = manifest.get("exports")
        for rel in exports if isinstance(exports, dict) else {}:
            if isinstance(rel, str):
                out.add(os.path.normpath(rel))
    return out if found else None


def _export_of(path, manifests):
    """The folder holding a manifest that a file lies in, and its path inside it."""
    for folder, files in manifests.items():
        if path.startswith(folder + os.sep):
            return folder, os.path.relpath(path, folder), files
    return None, None, None


def _candidate(path, name, ext, size, digest, root, zip_source="", filing=None):
    where = zip_source or path
    rel_folder = os.path.relpath(os.path.dirname(where), root)
    in_sub = rel_folder not in (".", "")
    zone = "subfolder" if in_sub else "unsorted"
    display = rel_folder.replace(os.sep, "/") if in_sub else ""
    key = ""
    if filing is not None:
        tree_rel = os.path.relpath(os.path.dirname(where), filing)
        first = tree_rel.split(os.sep)[0]
        found = zone_of_folder(first) if first not in (".", "") else None
        if found is not None:
            zone, key = found
            display = first
    return {"path": path, "file_name": name, "ext": ext, "size_bytes": size, "sha256": digest,
            "zip_source": zip_source, "cloud_status": "local", "cloud_stub_path": "",
            "zone": zone, "folder_display": display,
            "inferred_party": "", "party_reason": "", "inferred_role": "", "detected_folder_key": key}


def _roots(target_dir, source_dir, filing_dir):
    t = store.given_path(target_dir)
    if t:
        return [t]
    roots = []
    for folder in (store.given_path(source_dir), store.given_path(filing_dir)):
        if not folder or not os.path.isdir(folder):
            continue
        real = os.path.realpath(folder)
        if any(real == r or real.startswith(r + os.sep) for r in roots):
            continue
        roots = [r for r in roots if not r.startswith(real + os.sep)] + [real]
    return roots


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
    roots = [os.path.realpath(r) for r in _roots(target_dir, source_dir, filing_dir) if os.path.isdir(r)]
    result = {"candidates": [], "counts": {"total": 0}, "filing_dir": filing_dir or "",
              "skipped_ingested": 0, "skipped_ignored": 0, "skipped_exported": 0,
              "source_dir": roots[0] if roots else (store.given_path(target_dir) or store.given_path(source_dir))}
    left_out = LeftOut()
    offered = {}
    staging = None
    if vault_root and store.is_safe_case_id(case_id):
        staging = os.path.join(vault_root, "out", "vault", "zip_staging", case_id)
    # The project's filing folder is a filing tree even without an export's manifest.
    filing_real = ""
    if store.given_path(filing_dir) and os.path.isdir(filing_dir):
        filing_real = os.path.realpath(filing_dir)
    for root in roots:
        manifests = {}

        def offer(path, name, size, digest, zip_source="", filing=None):
            ext = os.path.splitext(name)[1].lstrip(".").lower()
            if ext not in IMPORTABLE:
                left_out.add(path, "unsupported_type", ext, zip_source)
            elif name.startswith("."):
                return
            elif is_office_owner_file(name):
                left_out.add(path, "office_owner_file", "", zip_source)
            elif size == 0:
                left_out.add(path, "empty_file", "", zip_source)
            elif digest in ingested:
                result["skipped_ingested"] += 1
                left_out.add(path, "already_imported", "", zip_source)
            elif digest in ignored:
                result["skipped_ignored"] += 1
                left_out.add(path, "ignored", "", zip_source)
            elif digest in offered:
                left_out.add(path, "duplicate", offered[digest], zip_source)
            else:
                offered[digest] = path
                result["candidates"].append(_candidate(path, name, ext, size, digest, root, zip_source, filing))

        for path, size in _walk(root, manifests, left_out):
            filing, inside, exported = _export_of(path, manifests)
            if filing is None and filing_real and path.startswith(filing_real + os.sep):
                filing = filing_real
            if exported is not None and inside in exported:
                # Written by an export (a copy or a transcript): never offered for import.
                result["skipped_exported"] += 1
                left_out.add(path, "exported")
                continue
            name = os.path.basename(path)
            if name.lower().endswith(".zip"):
                if staging is None:
                    continue
                try:
                    members = zip_extract.extract_zip(path, staging)
                except zip_extract.ZipRefused as e:
                    sys.stderr.write(f"跳过压缩包 {name}: {e}\n")
                    left_out.add(path, "archive_unreadable", e.cause, member=e.member)
                    continue
                except OSError as e:
                    sys.stderr.write(f"跳过压缩包 {name}: {e}\n")
                    left_out.add(path, "archive_unreadable", "unreadable_file")
                    continue
                if not members:
                    left_out.add(path, "archive_unreadable", "no_files")
                for m in members:
                    offer(m["path"], m["file_name"], m["size_bytes"], m["sha256"], path, filing)
                continue
            try:
                digest = _sha256(path)
            except OSError:
                left_out.add(path, "unreadable")
                continue
            offer(path, name, size, digest, "", filing)
    result["counts"]["total"] = len(result["candidates"])
    result.update(left_out.answer())
    return result


def finalize(db_path, vault_root, case_id, target_dir=None):
    """Re-filing after an incremental import: see filing.finalize."""
    from core.filing import finalize as refile
    return refile(db_path, vault_root, case_id, target_dir)

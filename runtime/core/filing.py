"""Filing plans of the "academic" profile (five numbered folders), the export of the folder
tree, the audit of a folder and the re-filing after an incremental import.

Every export writes a hidden manifest (MANIFEST) into its target folder listing the files it
wrote, so that the incremental scan never offers them for import again.
"""

import hashlib
import json
import os
import re
import stat

from core import safe_write, store, ui_words
from core.organize_docs import connect_case, load_documents, read_config, source_path, transcript
from core.store import UserError

MANIFEST = ".vantrel_filing.json"

FOLDERS = [
    ("01_core", {"zh": "01_核心论文", "en": "01_Core Papers", "ja": "01_中核論文"}),
    ("02_books", {"zh": "02_专著与章节", "en": "02_Books & Chapters", "ja": "02_書籍・章"}),
    ("03_reports", {"zh": "03_报告与数据", "en": "03_Reports & Data", "ja": "03_報告・データ"}),
    ("04_notes", {"zh": "04_课程与笔记", "en": "04_Lectures & Notes", "ja": "04_講義・ノート"}),
    ("05_other", {"zh": "05_其他与旧版本", "en": "05_Other & Old Versions", "ja": "05_その他・旧版"}),
]
MINIMAL_KEYS = ("01_core", "02_books", "05_other")
UNSORTED = {"zh": "00_待归类", "en": "00_Unsorted", "ja": "00_未分類"}
PROFILE_NAMES = {"zh": "学术文献标准目录 (01–05)", "en": "Academic Literature (01–05)", "ja": "学術文献標準構成 (01–05)"}
# The audit's report (in the interface's language) and the name of a file whose title is blank (in
# the tree's language).
WORDS = {
    "report": {"zh": "文献目录体检报告", "en": "Literature folder check", "ja": "文献フォルダー点検レポート"},
    "folder": {"zh": "- 目录：{root}", "en": "- Folder: {root}", "ja": "- フォルダー：{root}"},
    "files": {"zh": "- 文件：{n}", "en": "- Files: {n}", "ja": "- ファイル：{n}"},
    "issues": {"zh": "- 问题：{n}", "en": "- Issues: {n}", "ja": "- 問題：{n}"},
    "untitled": {"zh": "文献", "en": "Document", "ja": "文献"},
}

BY_TYPE = {"article": "01_core", "conference": "01_core", "book": "02_books", "thesis": "02_books",
           "report": "03_reports", "dataset": "03_reports", "primary_source": "03_reports",
           "lecture_audio": "04_notes", "lecture_video": "04_notes", "notes": "04_notes"}
KEYWORDS = [
    ("04_notes", r"lecture|slides|讲义|课件|笔记|notes|講義"),
    ("03_reports", r"report|dataset|data set|报告|数据|白皮书|報告"),
    ("02_books", r"book|chapter|monograph|thesis|dissertation|专著|章节|第.章|学位论文|書籍"),
    ("01_core", r"journal|proceedings|conference|article|期刊|会议|论文"),
]
_VERSION = re.compile(r"(?i)([\s_\-（(]*(v\d+(\.\d+)*|draft|final|preprint|revised|camera[- ]ready|accepted|"
                      r"终稿|定稿|初稿|修订稿?|预印本|正式版|最终版)[）)]?)+\s*$")
# Version marks and years anywhere in a title, for telling versions of one work apart.
_VERSION_MARKS = re.compile(r"(?i)\b(v\d+(\.\d+)*|draft|final|preprint|revised|camera[- ]ready|accepted|published)\b"
                            r"|终稿|定稿|初稿|修订稿?|预印本|正式版|最终版|(?<!\d)(19|20)\d{2}(?!\d)")
_LATEST_HINT = re.compile(r"(?i)final|camera|accepted|终稿|定稿|正式|最终|published")


def lang_of(lang):
    return lang if lang in ("zh", "en", "ja") else "zh"


def zone_of_folder(name):
    """How a top folder of a filing tree files what it holds: ("unsorted", "") for the unsorted
    area, ("subfolder", key) for one of the numbered folders (by its name in any language, else
    by its number), None for any other folder."""
    if name in UNSORTED.values():
        return ("unsorted", "")
    for key, names in FOLDERS:
        if name in names.values() or name in {safe_write.component(n) for n in names.values()}:
            return ("subfolder", key)
    m = re.match(r"^(\d{2})[ _.\-]", name)
    if m:
        n = int(m.group(1))
        if n == 0:
            return ("unsorted", "")
        if n <= len(FOLDERS):
            return ("subfolder", FOLDERS[n - 1][0])
    return None


def tree_lang(names, manifest_lang, requested):
    """The language of an existing filing tree: its manifest's, else the one most of its
    folder names (`names`, the tree's top entries) are written in, else the requested one."""
    if manifest_lang in ("zh", "en", "ja"):
        return manifest_lang
    names = set(names)
    best, hits = None, 0
    for lang in ("zh", "en", "ja"):
        n = sum(1 for _, d in FOLDERS if safe_write.component(d[lang]) in names) + (UNSORTED[lang] in names)
        if n > hits:
            best, hits = lang, n
    return best or lang_of(requested)


def folders_for(lang, minimal):
    lang = lang_of(lang)
    return [{"key": k, "display": names[lang]} for k, names in FOLDERS if not minimal or k in MINIMAL_KEYS]


def target_key(doc, keys):
    if doc.get("pinned_folder_key") in keys:
        return doc["pinned_folder_key"]
    key = BY_TYPE.get(doc["doc_type"])
    if key is None:
        title = doc["doc_title"]
        for k, pattern in KEYWORDS:
            if re.search(pattern, title):
                key = k
                break
    key = key or "05_other"
    return key if key in keys else "05_other"


def _norm_title(title):
    t = _VERSION_MARKS.sub("", title or "")
    return re.sub(r"[\W_]+", "", t.lower())


def strip_versions(title):
    return re.sub(r"\s{2,}", " ", _VERSION_MARKS.sub("", title or "")).strip(" _-–—")


def _version_rank(doc):
    title = doc["doc_title"]
    m = re.findall(r"(?i)v(\d+)", title)
    return (1 if _LATEST_HINT.search(title) else 0, int(m[-1]) if m else 0, doc["order"])


def version_groups(docs, keys):
    groups = {}
    for d in docs:
        n = _norm_title(d["doc_title"])
        if len(n) >= 4:
            groups.setdefault(n, []).append(d)
    out = []
    for n, members in groups.items():
        if len(members) < 2:
            continue
        latest = max(members, key=_version_rank)
        out.append({"group_id": "ver_" + latest["doc_id"], "label": strip_versions(latest["doc_title"])
                    or latest["doc_title"], "latest_doc_id": latest["doc_id"],
                    "suggested_target_key": target_key(latest, keys), "old_target_key": "05_other",
                    "docs": [{"doc_id": d["doc_id"], "doc_title": d["doc_title"]} for d in members]})
    return out


def plan_for(docs, lang, minimal, overrides=None):
    """Folders, items (with their effective folder) and version groups."""
    folders = folders_for(lang, minimal)
    keys = [f["key"] for f in folders]
    display = {f["key"]: f["display"] for f in folders}
    groups = version_groups(docs, keys)
    overrides = overrides if isinstance(overrides, dict) else {}
    folder_overrides = overrides.get("folder_overrides") if isinstance(overrides.get("folder_overrides"), dict) else {}
    resolutions = overrides.get("version_resolutions") if isinstance(overrides.get("version_resolutions"), dict) else {}
    chosen = {}
    old = set()
    for g in groups:
        pick = resolutions.get(g["group_id"])
        latest = pick.get("latest_doc_id") if isinstance(pick, dict) and pick.get("choice") == "latest" else None
        if latest not in [m["doc_id"] for m in g["docs"]]:
            latest = g["latest_doc_id"]
        for m in g["docs"]:
            if m["doc_id"] == latest:
                chosen[m["doc_id"]] = g["suggested_target_key"]
            else:
                chosen[m["doc_id"]] = g["old_target_key"]
                old.add(m["doc_id"])
    items = []
    for d in docs:
        # A folder the user chose for the document holds it, an old version too.
        pinned = d.get("pinned_folder_key")
        key = pinned if pinned in keys else chosen.get(d["doc_id"]) or target_key(d, keys)
        if folder_overrides.get(d["doc_id"]) in keys:
            key = folder_overrides[d["doc_id"]]
        items.append({"doc_id": d["doc_id"], "doc_title": d["doc_title"], "doc_type": d["doc_type"],
                      "page_count": d["page_count"], "target_key": key, "target_display": display[key],
                      "status": "old_version" if d["doc_id"] in old else "filed",
                      "is_split_subset": bool(d["bundle_parent"]), "semantic_group": d["semantic_group"],
                      "semantic_summary": d["semantic_summary"], "semantic_diff_note": d["semantic_diff_note"]})
    return folders, items, groups


def propose(db_path, case_id, profile, lang, minimal):
    conn, case = connect_case(db_path, case_id)
    try:
        docs = load_documents(conn, case_id)
    finally:
        conn.close()
    folders, items, groups = plan_for(docs, lang, minimal)
    lang = lang_of(lang)
    return {"profile": "academic", "profiles": [{"id": "academic", "name": PROFILE_NAMES[lang], "group": "academic"}],
            "folders": folders, "items": items, "version_groups": groups, "filing_dir": case["filing_dir"]}


def _read_manifest(tree):
    if not tree.exists((), MANIFEST):
        return {"case_id": "", "lang": "", "files": []}
    try:
        fd = os.open(MANIFEST, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=tree.fd)
        with os.fdopen(fd, encoding="utf-8") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else {"files": []}
    except (OSError, ValueError):
        return {"files": []}


def _write_manifest(tree, manifest):
    """The manifest is the export's own file: it alone is replaced (temporary name, rename)."""
    tmp = ".vt_tmp_manifest"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o666, dir_fd=tree.fd)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)
    os.replace(tmp, MANIFEST, src_dir_fd=tree.fd, dst_dir_fd=tree.fd)


def _foreign_numbered(tree, displays):
    """Numbered folders ("01_…", "02 …") in the target that belong to another naming scheme."""
    ours = set(displays) | set(UNSORTED.values())
    for name in tree.listdir(()):
        if re.match(r"^\d{2}[ _.\-]", name) and name not in ours:
            fd = tree.folder((name,), create=False)
            if fd is not None:
                return True
    return False


def export_docs(tree, docs, items, display, vault_root, md_only, manifest, lang=None):
    """Files each item's original (unless md_only) and its transcript into its folder (a blank
    title's file named in `lang`, the tree's language). Answers the number of documents that have
    their files in the tree."""
    listed = {(f.get("folder"), f.get("name")) for f in manifest["files"] if isinstance(f, dict)}
    by_id = {d["doc_id"]: d for d in docs}
    exported = 0
    for item in items:
        d = by_id[item["doc_id"]]
        folder = (safe_write.component(display[item["target_key"]]),)
        stem = safe_write.component(item.get("export_title") or d["canonical_title"] or d["doc_title"],
                                     WORDS["untitled"][lang_of(lang)])
        wrote_any = False
        src = None if md_only else source_path(d, vault_root)
        if src is not None:
            ext = os.path.splitext(src)[1].lstrip(".")
            name = safe_write.with_extension(stem, ext)
            if (folder[0], name) in listed or tree.copy_new(folder, name, src):
                wrote_any = True
                listed.add((folder[0], name))
                manifest["files"].append({"folder": folder[0], "name": name, "doc_id": d["doc_id"], "kind": "original",
                                          "sha256": d["file_hash"]})
        md_name = safe_write.with_extension(stem, "md")
        if (folder[0], md_name) in listed or tree.write_new(folder, md_name, [transcript(d)]):
            wrote_any = True
            listed.add((folder[0], md_name))
            manifest["files"].append({"folder": folder[0], "name": md_name, "doc_id": d["doc_id"], "kind": "transcript"})
        exported += 1 if wrote_any else 0
    manifest["files"] = _dedupe(manifest["files"])
    return exported


def _dedupe(files):
    seen, out = set(), []
    for f in files:
        key = (f.get("folder"), f.get("name"))
        if key not in seen:
            seen.add(key)
            out.append(f)
    return out


def export(db_path, vault_root, case_id, target_dir, profile, lang, minimal, md_only):
    overrides = read_config()
    conn, case = connect_case(db_path, case_id)
    try:
        docs = load_documents(conn, case_id)
        with safe_write.SafeTree(target_dir) as tree:
            manifest = _read_manifest(tree)
            # An existing tree keeps its own language, whatever the interface speaks now.
            lang = tree_lang(tree.listdir(()), manifest.get("lang"), lang)
            folders, items, _ = plan_for(docs, lang, minimal, overrides)
            display = {f["key"]: f["display"] for f in folders}
            if _foreign_numbered(tree, [safe_write.component(f["display"]) for f in folders]):
                return {"status": "conflicts", "created_dirs": 0, "exported_docs": 0, "target_dir": tree.root}
            manifest.update({"case_id": case_id, "lang": lang, "profile": "academic"})
            for f in folders:
                tree.folder((safe_write.component(f["display"]),))
            tree.folder((UNSORTED[lang_of(lang)],))
            exported = export_docs(tree, docs, items, display, vault_root, md_only, manifest, lang)
            _write_manifest(tree, manifest)
            conn.execute("UPDATE cases SET filing_dir = ?, filing_profile = 'academic', updated_at = CURRENT_TIMESTAMP"
                         " WHERE id = ?", (tree.root, case_id))
            return {"status": "ok", "created_dirs": tree.created_dirs, "exported_docs": exported,
                    "target_dir": tree.root}
    finally:
        conn.close()


def audit(target_dir, lang, write_report, ui_lang=None):
    t = store.given_path(target_dir)
    if not t or not os.path.isabs(t) or not os.path.isdir(t):
        raise UserError(f"要体检的文件夹不存在或不是绝对路径：{t}")
    root = os.path.realpath(t)
    folders, issues, total = [], [], 0
    for entry in sorted(os.scandir(root), key=lambda e: e.name):
        if entry.name.startswith(".") or entry.is_symlink():
            continue
        if entry.is_dir(follow_symlinks=False):
            files = [e.name for e in os.scandir(entry.path) if e.is_file(follow_symlinks=False)
                     and not e.name.startswith(".")]
            folders.append({"name": entry.name, "files": len(files)})
            total += len(files)
            if not files:
                issues.append({"kind": "empty_folder", "path": entry.name})
            stems = {}
            for name in files:
                stems.setdefault(os.path.splitext(name)[0].lower(), []).append(name)
                if re.search(r"\(\d+\)\.[^.]+$", name):
                    issues.append({"kind": "numbered_copy", "path": f"{entry.name}/{name}"})
        elif entry.is_file(follow_symlinks=False):
            total += 1
            issues.append({"kind": "loose_file", "path": entry.name})
    result = {"target_dir": root, "folders": folders, "total_files": total, "issues": issues, "report_path": None}
    if write_report:
        w = ui_words.pick(WORDS, ui_lang)
        lines = [f"# {w['report']}", "", w["folder"].format(root=root), w["files"].format(n=total),
                 w["issues"].format(n=len(issues)), ""]
        lines += [f"- {i['kind']}: {i['path']}" for i in issues]
        with safe_write.SafeTree(root) as tree:
            name = safe_write.free_name(tree, (), w["report"], "md")
            if name and tree.write_new((), name, ["\n".join(lines).encode("utf-8")]):
                result["report_path"] = os.path.join(tree.root, name)
    return result


def finalize(db_path, vault_root, case_id, target_dir=None):
    """After an incremental import: moves the now-imported files of the filing folder's unsorted
    area into their folders and writes the transcripts the tree lacks. Nothing is overwritten
    or deleted; volumes that still need splitting stay where they are."""
    conn, case = connect_case(db_path, case_id)
    try:
        filing = store.given_path(target_dir) or store.given_path(case["filing_dir"])
        empty = {"filing_dir": "", "moved_files": 0, "exported_docs": 0, "needs_split_bundles": []}
        if not filing or not os.path.isabs(filing) or not os.path.isdir(filing):
            return empty
        docs = load_documents(conn, case_id)
    finally:
        conn.close()
    from core.dossier import find_catalogs, split_points
    with safe_write.SafeTree(filing) as tree:
        manifest = _read_manifest(tree)
        lang = tree_lang(tree.listdir(()), manifest.get("lang"), "zh")
        folders, items, _ = plan_for(docs, lang, False)
        display = {f["key"]: f["display"] for f in folders}
        by_hash = {}
        for d in docs:
            if d["file_hash"]:
                by_hash.setdefault(d["file_hash"], d)
        item_of = {i["doc_id"]: i for i in items}
        bundles = []
        catalog_list = find_catalogs(docs)
        for d in docs:
            if d["page_count"] >= 20 and len(split_points(d, catalog_list)) >= 2:
                bundles.append({"doc_id": d["doc_id"], "doc_title": d["doc_title"], "page_count": d["page_count"]})
        bundle_ids = {b["doc_id"] for b in bundles}
        moved = 0
        unsorted = (UNSORTED[lang],)
        for name in sorted(tree.listdir(unsorted)):
            if name.startswith("."):
                continue
            fd = tree.folder(unsorted, create=False)
            try:
                st = os.stat(name, dir_fd=fd, follow_symlinks=False)
                if not stat.S_ISREG(st.st_mode):
                    continue
                file_fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
                with os.fdopen(file_fd, "rb") as f:
                    h = hashlib.sha256()
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        h.update(chunk)
                    digest = h.hexdigest()
            except OSError:
                continue
            d = by_hash.get(digest)
            if d is None or d["doc_id"] in bundle_ids:
                continue
            folder = (safe_write.component(display[item_of[d["doc_id"]]["target_key"]]),)
            stem, ext = os.path.splitext(name)
            new_name = safe_write.free_name(tree, folder, stem, ext.lstrip("."))
            if new_name and tree.move_new(unsorted, name, folder, new_name):
                moved += 1
                manifest["files"].append({"folder": folder[0], "name": new_name, "doc_id": d["doc_id"],
                                          "kind": "original", "sha256": digest})
        # Transcripts of the documents the tree does not hold yet.
        have = {f.get("doc_id") for f in manifest["files"] if isinstance(f, dict) and f.get("kind") == "transcript"}
        todo = [i for i in items if i["doc_id"] not in have and i["doc_id"] not in bundle_ids]
        exported = export_docs(tree, docs, todo, display, vault_root, True, manifest, lang)
        _write_manifest(tree, manifest)
        return {"filing_dir": tree.root, "moved_files": moved, "exported_docs": exported,
                "needs_split_bundles": bundles}

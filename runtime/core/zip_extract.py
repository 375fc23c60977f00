"""Safe extraction of zip archives into a folder (used by the import pipeline).

An archive is refused whole when any member would land outside the target folder (absolute
names, drive letters, ".." components), when a member is a symbolic link, when it holds too
many members, or when its content inflates past a bound. The bound is checked against the
sizes the archive declares and again against the bytes actually written, so an archive that
lies about its sizes is stopped while it is being written. A refused archive leaves nothing
behind: members are written into a fresh temporary folder that is renamed into place only
when every member was written.
"""

import hashlib
import json
import os
import shutil
import stat
import tempfile
import zipfile

MAX_TOTAL_BYTES = 2 * 1024 * 1024 * 1024
MAX_MEMBERS = 20000
MAX_RATIO = 200           # inflated size / compressed size of one member
RATIO_FLOOR = 1024 * 1024  # members smaller than this are not held to the ratio
MANIFEST = ".vt_unpack_manifest.json"
CHUNK = 1024 * 1024


class ZipRefused(Exception):
    """The archive cannot be unpacked safely. `cause` says why, as one of the shared table's
    archive_refusals (core/scan_rules.json), `member` names the member it is about (if any) and
    `count` a number it names; the text says it in Chinese for the logs."""

    def __init__(self, cause, text, member=None, count=None):
        super().__init__(text)
        self.cause, self.member, self.count = cause, member, count

    def answer(self):
        """The refusal as the unpack verb answers it."""
        return {"cause": self.cause, "member": self.member, "count": self.count, "error": str(self)}


def _member_parts(name):
    """The member's path components, or raises ZipRefused when the name could leave the folder."""
    norm = name.replace("\\", "/")
    if norm.startswith("/") or (len(norm) >= 2 and norm[1] == ":"):
        raise ZipRefused("absolute_member", f"压缩包含绝对路径成员，已拒绝解包: {name}", name)
    parts = [p for p in norm.split("/") if p not in ("", ".")]
    if any(p == ".." for p in parts):
        raise ZipRefused("parent_member", f"压缩包含越界路径成员（..），已拒绝解包: {name}", name)
    if any("\x00" in p for p in parts):
        raise ZipRefused("bad_member_name", f"压缩包成员名称无效，已拒绝解包: {name!r}", name.replace("\x00", "\ufffd"))
    return parts


def _is_symlink(info):
    mode = (info.external_attr >> 16) & 0xFFFF
    return info.create_system == 3 and stat.S_ISLNK(mode)


def _skipped(parts):
    """Hidden files and resource-fork folders are not evidence."""
    return any(p.startswith(".") or p == "__MACOSX" for p in parts)


def plan_members(zf, max_total=MAX_TOTAL_BYTES, max_members=MAX_MEMBERS):
    """Checks every member before anything is written; answers [(info, parts)] of the files."""
    infos = zf.infolist()
    if len(infos) > max_members:
        raise ZipRefused("too_many_members", f"压缩包成员过多（{len(infos)} 个），已拒绝解包", count=len(infos))
    total = 0
    plan = []
    for info in infos:
        parts = _member_parts(info.filename)
        if _is_symlink(info):
            raise ZipRefused("symlink_member", f"压缩包含符号链接成员，已拒绝解包: {info.filename}", info.filename)
        if info.is_dir() or not parts or _skipped(parts):
            continue
        total += info.file_size
        if total > max_total:
            raise ZipRefused("too_large", "压缩包解压后体积超过上限，已拒绝解包")
        if info.file_size > RATIO_FLOOR and info.file_size > MAX_RATIO * max(info.compress_size, 1):
            raise ZipRefused("ratio_member", f"压缩包成员压缩比异常（疑似压缩炸弹），已拒绝解包: {info.filename}", info.filename)
        plan.append((info, parts))
    return plan


def _write_member(zf, info, dest, budget):
    """Streams one member to dest; answers (bytes written, sha256). budget is a one-item list
    holding the bytes still allowed for the whole archive."""
    digest = hashlib.sha256()
    written = 0
    with zf.open(info) as src, open(dest, "xb") as out:
        while True:
            chunk = src.read(CHUNK)
            if not chunk:
                break
            written += len(chunk)
            budget[0] -= len(chunk)
            if budget[0] < 0 or written > info.file_size:
                raise ZipRefused("too_large", "压缩包解压后体积超过上限，已拒绝解包")
            digest.update(chunk)
            out.write(chunk)
    return written, digest.hexdigest()


def _target_name(zip_path):
    with open(zip_path, "rb") as f:
        h = hashlib.sha256()
        for chunk in iter(lambda: f.read(CHUNK), b""):
            h.update(chunk)
    stem = os.path.splitext(os.path.basename(zip_path))[0].strip() or "archive"
    stem = "".join("_" if c in '/\\:*?"<>|' or ord(c) < 32 else c for c in stem)
    return f"{stem.lstrip('.') or 'archive'}_{h.hexdigest()[:8]}"


def _load_manifest(folder):
    try:
        with open(os.path.join(folder, MANIFEST), encoding="utf-8") as f:
            files = json.load(f)["files"]
        for entry in files:
            st = os.lstat(entry["path"])
            if not stat.S_ISREG(st.st_mode) or st.st_size != entry["size_bytes"]:
                return None
        return files
    except (OSError, ValueError, KeyError, TypeError):
        return None


def extract_zip(zip_path, staging_dir, max_total=MAX_TOTAL_BYTES, max_members=MAX_MEMBERS):
    """Unpacks zip_path into its own folder under staging_dir and answers the unpacked files as
    dicts (path, file_name, size_bytes, sha256, zip_source). A second call for the same archive
    answers the earlier, still complete unpacking. Raises ZipRefused or OSError."""
    zip_path = os.path.abspath(zip_path)
    staging_dir = os.path.abspath(staging_dir)
    if not os.path.isfile(zip_path):
        raise ZipRefused("missing", f"压缩包不存在: {zip_path}")
    os.makedirs(staging_dir, exist_ok=True)
    final = os.path.join(staging_dir, _target_name(zip_path))
    earlier = _load_manifest(final)
    if earlier is not None:
        return earlier

    try:
        zf = zipfile.ZipFile(zip_path)
    except (zipfile.BadZipFile, zipfile.LargeZipFile) as e:
        raise ZipRefused("not_a_zip", f"无法读取压缩包: {e}") from e
    tmp = tempfile.mkdtemp(prefix=".unpack-", dir=staging_dir)
    try:
        with zf:
            plan = plan_members(zf, max_total, max_members)
            budget = [max_total]
            entries = []
            for info, parts in plan:
                if info.flag_bits & 0x1:
                    continue  # encrypted members cannot be read without a password
                rel = os.path.join(*parts)
                dest = os.path.join(tmp, rel)
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                try:
                    size, sha = _write_member(zf, info, dest, budget)
                except FileExistsError:
                    continue  # a repeated member name keeps its first copy
                except (zipfile.BadZipFile, NotImplementedError, RuntimeError) as e:
                    raise ZipRefused("corrupt_member", f"压缩包成员损坏或格式不受支持: {info.filename} ({e})", info.filename) from e
                entries.append((rel, parts[-1], size, sha))
        if os.path.lexists(final):
            shutil.rmtree(final, ignore_errors=True)
        os.rename(tmp, final)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    files = [
        {"path": os.path.join(final, rel), "file_name": name, "size_bytes": size,
         "sha256": sha, "zip_source": zip_path}
        for rel, name, size, sha in entries
    ]
    with open(os.path.join(final, MANIFEST), "w", encoding="utf-8") as f:
        json.dump({"files": files}, f, ensure_ascii=False)
    return files

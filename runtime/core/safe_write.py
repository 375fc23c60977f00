"""Writing a folder tree for the user without ever leaving it or replacing anything.

Every name written is one sanitised component; every folder below the target is opened
relative to its parent without following a link; files are written under a hidden
temporary name and linked into place, so an existing file is never overwritten and a
half-written file never appears under its real name.
"""

import os
import re
import secrets
import stat

from core.store import UserError

_RESERVED = re.compile(r'[\x00-\x1f\x7f-\x9f/\\:*?"<>|]')
MAX_NAME_BYTES = 200


def component(text, fallback="未命名"):
    """One file or folder name from any text: no separators, no control characters, not
    "." or "..", not hidden, at most MAX_NAME_BYTES bytes of UTF-8."""
    name = _RESERVED.sub("_", str(text or "")).strip().lstrip(".").strip()
    encoded = name.encode("utf-8")
    if len(encoded) > MAX_NAME_BYTES:
        name = encoded[:MAX_NAME_BYTES].decode("utf-8", errors="ignore").strip()
    if not name or set(name) <= {".", "_", " "}:
        name = fallback
    return name


def with_extension(stem, ext):
    ext = re.sub(r"[^A-Za-z0-9]", "", ext or "")[:12]
    return f"{stem}.{ext}" if ext else stem


def resolve_target(target_dir):
    """The real path of an absolute target folder, created when missing. The path is taken as
    the core checked it: a blank at either end is part of the name."""
    t = target_dir or ""
    if not t.strip():
        raise UserError("未指定目标文件夹")
    if not os.path.isabs(t):
        raise UserError(f"目标文件夹必须是绝对路径：{t}")
    os.makedirs(t, exist_ok=True)
    real = os.path.realpath(t)
    if not os.path.isdir(real):
        raise UserError(f"目标路径不是文件夹：{t}")
    return real


class SafeTree:
    """Folders and files below one real target folder."""

    def __init__(self, target_dir):
        self.root = resolve_target(target_dir)
        self.fd = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY)
        self.created_dirs = 0
        self._dirs = {(): self.fd}

    def close(self):
        for fd in self._dirs.values():
            try:
                os.close(fd)
            except OSError:
                pass
        self._dirs = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def folder(self, parts, create=True):
        """The descriptor of the folder `parts` (components) below the root; None when a link
        or a file stands in the way."""
        parts = tuple(parts)
        if parts in self._dirs:
            return self._dirs[parts]
        parent = self.folder(parts[:-1], create)
        if parent is None:
            return None
        name = parts[-1]
        if name in ("", ".", "..") or "/" in name:
            raise UserError(f"文件夹名称无效：{name}")
        try:
            fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
        except FileNotFoundError:
            if not create:
                return None
            try:
                os.mkdir(name, 0o777, dir_fd=parent)
                self.created_dirs += 1
            except FileExistsError:
                pass
            try:
                fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
            except OSError:
                return None
        except OSError:
            return None
        self._dirs[parts] = fd
        return fd

    def exists(self, parts, name):
        fd = self.folder(parts, create=False)
        if fd is None:
            return False
        try:
            os.stat(name, dir_fd=fd, follow_symlinks=False)
            return True
        except FileNotFoundError:
            return False

    def listdir(self, parts=()):
        fd = self.folder(parts, create=False)
        if fd is None:
            return []
        return os.listdir(fd)

    def write_new(self, parts, name, chunks, mtime=None):
        """Writes a new file; answers False (and writes nothing) when the name is taken."""
        fd = self.folder(parts)
        if fd is None:
            return False
        if name in ("", ".", "..") or "/" in name:
            raise UserError(f"文件名称无效：{name}")
        tmp = ".vt_tmp_" + secrets.token_hex(8)
        out = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666, dir_fd=fd)
        try:
            with os.fdopen(out, "wb") as f:
                for chunk in chunks:
                    f.write(chunk)
                f.flush()
                os.fsync(f.fileno())
            if mtime is not None:
                os.utime(tmp, (mtime, mtime), dir_fd=fd, follow_symlinks=False)
            try:
                os.link(tmp, name, src_dir_fd=fd, dst_dir_fd=fd, follow_symlinks=False)
                return True
            except FileExistsError:
                return False
        finally:
            try:
                os.unlink(tmp, dir_fd=fd)
            except OSError:
                pass

    def copy_new(self, parts, name, source_path):
        """Copies a regular file (not through a link) to a new name; False when the name is
        taken or the source is missing."""
        try:
            src = os.open(source_path, os.O_RDONLY | os.O_NOFOLLOW)
        except OSError:
            return False
        with os.fdopen(src, "rb") as f:
            st = os.fstat(f.fileno())
            if not stat.S_ISREG(st.st_mode):
                return False
            return self.write_new(parts, name, iter(lambda: f.read(1 << 20), b""), st.st_mtime)

    def move_new(self, from_parts, from_name, to_parts, to_name):
        """Moves a file within the tree to a name that must be free; False when it is taken."""
        src = self.folder(from_parts, create=False)
        dst = self.folder(to_parts)
        if src is None or dst is None:
            return False
        try:
            st = os.stat(from_name, dir_fd=src, follow_symlinks=False)
        except OSError:
            return False
        if not stat.S_ISREG(st.st_mode):
            return False
        try:
            os.link(from_name, to_name, src_dir_fd=src, dst_dir_fd=dst, follow_symlinks=False)
        except FileExistsError:
            return False
        os.unlink(from_name, dir_fd=src)
        return True


def free_name(tree, parts, stem, ext):
    """`stem.ext`, else `stem (2).ext`, … — the first name nothing has in that folder."""
    for n in range(1, 1000):
        name = with_extension(stem if n == 1 else f"{stem} ({n})", ext)
        if not tree.exists(parts, name):
            return name
    return None

"""Writing what the user asked for so that it appears only when complete: a temporary file
beside the target, flushed to disk and renamed over it; a temporary sibling folder renamed to a
folder that must not exist yet. A failure leaves nothing of the new output behind."""

import ctypes
import ctypes.util
import errno
import os
import shutil
import tempfile

from core.store import UserError


def _parent(path):
    return os.path.dirname(os.path.abspath(path)) or "."


def _fsync_dir(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def write_file_atomic(path, data, private=False):
    """Writes bytes to `path` through a temporary file beside it. With `private` the file is
    owner-only (0600) from its first byte, whatever the umask: created with O_EXCL and
    O_NOFOLLOW and set to 0600 before anything is written."""
    folder = _parent(path)
    if not os.path.isdir(folder):
        raise UserError(f"输出目录不存在: {folder}")
    if os.path.isdir(path):
        raise UserError(f"输出路径是一个文件夹: {path}")
    base = os.path.basename(path)
    for _ in range(100):
        tmp = os.path.join(folder, f".{base}.{os.urandom(6).hex()}.part")
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            break
        except FileExistsError:
            continue
    else:
        raise UserError(f"无法在输出目录创建临时文件: {folder}")
    try:
        os.fchmod(fd, 0o600 if private else 0o666 & ~_umask())
        view = memoryview(data)
        while view:
            n = os.write(fd, view)
            view = view[n:]
        os.fsync(fd)
        os.close(fd)
        fd = -1
        os.replace(tmp, path)
        tmp = None
        _fsync_dir(folder)
    finally:
        if fd >= 0:
            os.close(fd)
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass
    return os.path.getsize(path)


def _umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


_RENAME_NOREPLACE = 1


def _rename_noreplace(src, dst):
    """rename(2) that never replaces or merges into an existing `dst`."""
    libc_name = ctypes.util.find_library("c")
    fn = None
    if libc_name:
        try:
            fn = getattr(ctypes.CDLL(libc_name, use_errno=True), "renameat2")
        except (OSError, AttributeError):
            fn = None
    if fn is not None:
        AT_FDCWD = -100
        rc = fn(AT_FDCWD, os.fsencode(src), AT_FDCWD, os.fsencode(dst), _RENAME_NOREPLACE)
        if rc == 0:
            return
        err = ctypes.get_errno()
        if err not in (errno.ENOSYS, errno.EINVAL):
            raise OSError(err, os.strerror(err), dst)
    if os.path.lexists(dst):
        raise OSError(errno.EEXIST, os.strerror(errno.EEXIST), dst)
    os.rename(src, dst)


class NewFolder:
    """A folder written in full under a temporary sibling name and then renamed into place.
    An existing target is refused before anything is written, and never merged or removed."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        if os.path.lexists(self.path):
            raise UserError(f"输出文件夹已存在，请另选一个新文件夹名: {path}")
        parent = _parent(self.path)
        if not os.path.isdir(parent):
            raise UserError(f"输出目录不存在: {parent}")
        self.tmp = tempfile.mkdtemp(prefix="." + os.path.basename(self.path) + ".", suffix=".part", dir=parent)
        os.chmod(self.tmp, 0o777 & ~_umask())

    def write(self, name, data):
        target = os.path.join(self.tmp, name)
        with open(target, "xb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())

    def size(self):
        return sum(os.path.getsize(os.path.join(self.tmp, n)) for n in os.listdir(self.tmp))

    def commit(self):
        _fsync_dir(self.tmp)
        try:
            _rename_noreplace(self.tmp, self.path)
        except OSError as e:
            if e.errno == errno.EEXIST or e.errno == errno.ENOTEMPTY:
                raise UserError(f"输出文件夹已存在，请另选一个新文件夹名: {self.path}") from None
            raise
        self.tmp = None
        _fsync_dir(_parent(self.path))

    def discard(self):
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None

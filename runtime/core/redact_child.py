"""A function's answer made in a child of this process (os.fork) while this one goes on, and
read back through a pipe: the redacted export's reading of a project, of its documents and of
its output at once on every core."""

import os
import pickle
import signal


class Child:
    """A child that writes the bytes of its answer to the pipe it was given."""

    def __init__(self, pid, fd):
        self.pid, self.fd = pid, fd

    def read(self):
        """The bytes the child wrote, or None where it did not end well."""
        chunks = []
        with os.fdopen(self.fd, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
        _, status = os.waitpid(self.pid, 0)
        return b"".join(chunks) if os.waitstatus_to_exitcode(status) == 0 else None

    def value(self):
        """The value of a child of start_value, or None where it did not end well."""
        data = self.read()
        try:
            return pickle.loads(data) if data is not None else None  # written by this process's own child
        except Exception:
            return None

    def discard(self, stop=False):
        """Waits for a child whose answer is not read; `stop`: ends it first."""
        if stop:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass
        os.close(self.fd)
        os.waitpid(self.pid, 0)


def start(make):
    """A Child in which make() gives the bytes it writes, or None where no child can be made.
    The child touches nothing of this process's but its memory, and ends without running any
    of its exit handlers."""
    if not hasattr(os, "fork"):
        return None
    try:
        read_fd, write_fd = os.pipe()
    except OSError:
        return None
    try:
        pid = os.fork()
    except OSError:
        os.close(read_fd)
        os.close(write_fd)
        return None
    if pid == 0:
        code = 1
        try:
            os.close(read_fd)
            view = memoryview(make())
            while view:
                view = view[os.write(write_fd, view):]
            code = 0
        finally:
            os._exit(code)
    os.close(write_fd)
    return Child(pid, read_fd)


def start_value(make):
    """A Child whose answer is the value make() gives (Child.value), or None where no child can
    be made."""
    return start(lambda: pickle.dumps(make(), pickle.HIGHEST_PROTOCOL))

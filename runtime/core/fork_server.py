"""A warm interpreter that runs the import's sidecar commands in a worker forked from itself.

  python3 -m core.fork_server --socket PATH [--lanes N]

Starting a Python process and importing the sidecar costs far more than the work of importing a
small file, and an import runs three commands per file (the engine, `ingest`, `extract`). The
core therefore starts this process once per import job; it imports the modules those commands
use, listens on the Unix socket PATH (in a folder only the user can enter), prints "ready" on
standard output, accepts exactly one connection and removes the socket file.

Each request is one SOCK_SEQPACKET message, a JSON object
  {"args": [...], "cwd": "...", "env": [["NAME", "value"], ...]}
carrying three descriptors (the command's standard input, output and error). `args` are the
interpreter's arguments: a script path and its arguments, or "-m", a module name and its
arguments. The command runs in a worker forked from this server: the leader of a process group
of its own, ending with this server (and so with the core), that takes the three descriptors as
its standard streams, moves to `cwd`, sets `env` on top of the inherited environment and runs
the script or module as `__main__` exactly as the interpreter would, with the same exit status.
The server answers
  {"pid": N}                                  once the command runs, or {"error": "text"},
  {"exit": N, "code": c, "signal": s}         when it has ended (code -1 after a signal).
A fork costs more than a small file's work (every page the child then writes is copied), so the
worker runs the next command too, unless the last one left its process changed: a thread or a
process still running, a descriptor, signal handler, timer, limit, umask or exit handler of its
own, or an end by an exception. The environment, the module path and the standard stream objects
are the worker's own again for each command. Otherwise the worker ends, and the server kills what
is left of its process group before reaping it; a worker that was killed (a cancel) is reported
with its signal. One command at a time; the server ends at the end of the connection.

With --lanes N the server accepts N connections instead of one (the documents of a batch are
imported side by side): each is served as above by a server forked from this one once it has
imported the modules, so the interpreter starts once for all of them. Those servers end with
this one, and this one ends when all of them have.
"""

import gc
import importlib
import importlib.util
import io
import json
import os
import signal
import socket
import sys

# What the import's commands use, imported once here instead of once per command.
PRELOAD = ("core.cli", "core.engine", "core.parsers", "core.ingest", "core.extract_rules",
           "core.academic_records", "core.llm", "core.zip_extract", "core.store")

MAX_REQUEST = 1 << 20
_compiled = {}


def _preload():
    for name in PRELOAD:
        try:
            importlib.import_module(name)
        except Exception:  # a module that cannot load is loaded (and fails) in the child instead
            pass


def _code_of(path):
    """The code object of a source file, compiled once per version of the file."""
    st = os.stat(path)
    key = (path, st.st_mtime_ns, st.st_size)
    code = _compiled.get(key)
    if code is None:
        with open(path, "rb") as f:
            source = f.read()
        code = compile(source, path, "exec", dont_inherit=True)
        _compiled[key] = code
    return code


def _target(args, cwd):
    """(main module attributes, code, argv, sys.path[0]) of the interpreter arguments."""
    if not args:
        raise ValueError("no program")
    if args[0] == "-m":
        if len(args) < 2:
            raise ValueError("no module")
        name = args[1]
        spec = importlib.util.find_spec(name)
        if spec is None or not spec.has_location or not spec.origin or not spec.origin.endswith(".py"):
            raise ValueError(f"cannot run module {name}")
        attrs = {"__file__": spec.origin, "__cached__": None, "__loader__": spec.loader,
                 "__package__": name.rpartition(".")[0], "__spec__": spec}
        return attrs, _code_of(spec.origin), [spec.origin] + list(args[2:]), cwd
    if args[0].startswith("-"):
        raise ValueError(f"unsupported option {args[0]}")
    script = args[0]
    path = script if os.path.isabs(script) else os.path.join(cwd, script)
    attrs = {"__file__": script, "__cached__": None, "__loader__": None, "__package__": None,
             "__spec__": None}
    return attrs, _code_of(path), list(args), os.path.dirname(os.path.abspath(path))


def _load_prctl():
    try:
        import ctypes
        return ctypes.CDLL(None, use_errno=True).prctl
    except Exception:
        return None


_prctl = None


def _die_with_parent(parent):
    if _prctl is not None:
        try:
            _prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
        except Exception:
            pass
    if os.getppid() != parent:
        os._exit(137)


def _exit_code(e):
    code = e.code
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    try:
        sys.stderr.write(f"{code}\n")
    except Exception:
        pass
    return 1


def _fresh_stream(orig, fd, writing):
    """A text stream over `fd` made the way the interpreter made `orig` at its start."""
    raw = io.FileIO(fd, "wb" if writing else "rb", closefd=False)
    if isinstance(orig.buffer, io.FileIO):
        binary = raw
    else:
        binary = io.BufferedWriter(raw) if writing else io.BufferedReader(raw)
    return io.TextIOWrapper(binary, encoding=orig.encoding, errors=orig.errors, newline="\n",
                            line_buffering=orig.line_buffering, write_through=orig.write_through)


def _run_command(fds, req, attrs, code, argv, path0, fresh_streams=False):
    """Runs one command in this process the way a started interpreter would: the three
    descriptors as its standard streams, in `cwd`, with `env` on top of the environment. Answers
    (exit status, whether it ended by returning or by SystemExit). With `fresh_streams` the
    command gets standard stream objects of its own (nothing a command before it left buffered
    reaches it); they are put back afterwards."""
    status, normal = 1, False
    for i, fd in enumerate(fds):
        os.dup2(fd, i)
        if fd > 2:
            os.close(fd)
    if fresh_streams:
        sys.stdin = _fresh_stream(sys.__stdin__, 0, False)
        sys.stdout = _fresh_stream(sys.__stdout__, 1, True)
        sys.stderr = _fresh_stream(sys.__stderr__, 2, True)
    os.chdir(req["cwd"])
    for name, value in req.get("env", []):
        os.environ[name] = value
    if "random" in sys.modules:
        sys.modules["random"].seed()
    sys.argv = argv
    sys.path[0] = path0
    main = type(sys)("__main__")
    main.__dict__.update(attrs)
    main.__dict__["__builtins__"] = __builtins__
    sys.modules["__main__"] = main
    try:
        exec(code, main.__dict__)
        status, normal = 0, True
    except SystemExit as e:
        status, normal = _exit_code(e), True
    except BaseException:
        sys.excepthook(*sys.exc_info())
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            status, normal = status or 120, False
    if fresh_streams:
        sys.stdin, sys.stdout, sys.stderr = sys.__stdin__, sys.__stdout__, sys.__stderr__
    return status, normal


def _run_child(parent, fds, req, attrs, code, argv, path0):
    """In a child forked for one command: never returns."""
    status = 1
    try:
        os.setpgid(0, 0)
        _die_with_parent(parent)
        for i, fd in enumerate(fds):
            os.dup2(fd, i)
        os.closerange(3, os.sysconf("SC_OPEN_MAX"))
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        status, _normal = _run_command((0, 1, 2), req, attrs, code, argv, path0)
    finally:
        os._exit(status)


class _Snapshot:
    """What a command could leave changed in the process that runs it. A worker runs the next
    command only when the last one left all of it as it was; otherwise it ends, and the next
    command gets a freshly forked worker."""

    def __init__(self):
        self.fds = self._fds()
        self.environ = dict(os.environ)
        self.path = list(sys.path)
        self.streams = self._streams()
        self.handlers = self._handlers()
        self.umask = self._umask()
        self.limits = self._limits()
        self.modules = {name: sys.modules.get(name) for name in ("__main__", "sys", "os", "signal")}
        self.exit_calls = self._exit_calls()
        self.recursion = sys.getrecursionlimit()

    @staticmethod
    def _fds():
        return sorted(os.listdir("/proc/self/fd"))

    @staticmethod
    def _streams():
        return [(id(s), getattr(s, "encoding", None), getattr(s, "errors", None),
                 getattr(s, "line_buffering", None), getattr(s, "write_through", None))
                for s in (sys.stdin, sys.stdout, sys.stderr)]

    @staticmethod
    def _handlers():
        handlers = {}
        for sig in signal.valid_signals():
            try:
                handlers[sig] = signal.getsignal(sig)
            except (OSError, ValueError):
                pass
        return handlers

    @staticmethod
    def _exit_calls():
        import atexit
        count = getattr(atexit, "_ncallbacks", None)
        return count() if count else None

    @staticmethod
    def _umask():
        mask = os.umask(0o077)
        os.umask(mask)
        return mask

    @staticmethod
    def _limits():
        try:
            import resource
            return [resource.getrlimit(r) for r in (resource.RLIMIT_NOFILE, resource.RLIMIT_CPU,
                                                    resource.RLIMIT_AS, resource.RLIMIT_FSIZE)]
        except Exception:
            return None

    def restore(self):
        """Puts back what is safe to put back (environment, module path, __main__)."""
        if os.environ != self.environ:
            os.environ.clear()
            os.environ.update(self.environ)
        sys.path[:] = self.path
        sys.modules["__main__"] = self.modules["__main__"]

    def unchanged(self, parent):
        if signal.alarm(0) != 0:
            return False
        for timer in (signal.ITIMER_REAL, signal.ITIMER_VIRTUAL, signal.ITIMER_PROF):
            if signal.getitimer(timer) != (0.0, 0.0):
                return False
        try:
            if len(os.listdir("/proc/self/task")) != 1:
                return False  # a thread it started still runs
            # A process it started is still there (or has ended unreaped). The worker is the
            # reaper of what its children leave behind, so a grandchild shows here too.
            with open(f"/proc/self/task/{os.getpid()}/children") as f:
                if f.read().strip():
                    return False
        except OSError:
            return False
        return (os.getppid() == parent and os.getpgid(0) == os.getpid()
                and all(sys.modules.get(k) is v for k, v in self.modules.items() if k != "__main__")
                and self._fds() == self.fds and self._streams() == self.streams
                and self._handlers() == self.handlers and self._umask() == self.umask
                and self._limits() == self.limits and self._exit_calls() == self.exit_calls
                and sys.getrecursionlimit() == self.recursion)


def _streams_to_null():
    """Points the standard descriptors at the null device, letting go of what they held."""
    null = os.open(os.devnull, os.O_RDWR)
    for i in range(3):
        os.dup2(null, i)
    os.close(null)


def _run_worker(parent, link):
    """In a worker forked for a run of commands: runs each request that comes on `link` and
    answers {"code": c, "keep": bool}; ends after a command that left the process changed
    (keep false), when the link ends, or on any failure of its own. Never returns."""
    status = 1
    try:
        os.setpgid(0, 0)
        _die_with_parent(parent)
        if _prctl is not None:
            _prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        me = os.getpid()
        keep = link.fileno()
        os.closerange(3, keep)
        os.closerange(keep + 1, os.sysconf("SC_OPEN_MAX"))
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        _streams_to_null()
        before = _Snapshot()
        while True:
            msg, fds, _flags, _addr = socket.recv_fds(link, MAX_REQUEST, 3)
            if not msg or len(fds) != 3:
                status = 0
                return
            req = json.loads(msg.decode("utf-8"))
            try:
                attrs, code, argv, path0 = _target(req["args"], req["cwd"])
            except Exception as e:  # checked by the server: only a file changed since then
                os.write(fds[2], f"{type(e).__name__}: {e}\n".encode("utf-8", "replace"))
                for fd in fds:
                    os.close(fd)
                link.send(json.dumps({"code": 1, "keep": True}).encode("utf-8"))
                continue
            status, normal = _run_command(fds, req, attrs, code, argv, path0, fresh_streams=True)
            if os.getpid() != me:
                os._exit(status)  # a process the command forked came back here
            _streams_to_null()  # the core then reads the ends of the command's streams
            before.restore()
            keep_on = normal and before.unchanged(parent)
            link.send(json.dumps({"code": status, "keep": keep_on}).encode("utf-8"))
            if not keep_on:
                return
    except BaseException:
        status = 1
    finally:
        os._exit(status)


def _send(conn, obj):
    conn.send(json.dumps(obj).encode("utf-8"))


def _fork(parent, conn, fds=None, request=None):
    """Forks a worker (no `fds`) answering (pid, link), or a child for one request."""
    sys.stdout.flush()
    sys.stderr.flush()
    # What the server holds is never collected by a child: a child's collections then leave
    # those pages shared instead of touching (and copying) every one of them.
    gc.freeze()
    if fds is None:
        link, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        pid = os.fork()
        if pid == 0:
            conn.close()
            link.close()
            _run_worker(parent, theirs)
        theirs.close()
    else:
        link = None
        pid = os.fork()
        if pid == 0:
            conn.close()
            _run_child(parent, fds, *request)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the child did it first, or has ended already
    return pid, link


def _reap(pid):
    """Waits for `pid` to end, kills what is left of its process group, reaps it; answers
    (code, signal)."""
    while True:
        try:
            os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
            break
        except ChildProcessError:
            break
        except InterruptedError:
            continue
    try:
        os.killpg(pid, signal.SIGKILL)  # helpers it left behind, before the id is freed
    except OSError:
        pass
    _, raw = os.waitpid(pid, 0)
    sig = os.WTERMSIG(raw) if os.WIFSIGNALED(raw) else 0
    code = os.WEXITSTATUS(raw) if os.WIFEXITED(raw) else -1
    return code, sig


def _end_worker(worker):
    """Ends a worker that is no longer wanted (a request could not reach it, or the connection
    ended), and reaps it."""
    pid, link = worker
    link.close()
    try:
        os.killpg(pid, signal.SIGKILL)
    except OSError:
        pass
    _reap(pid)


def _worker_answer(link):
    """The worker's answer to its request, or None when it ended without one."""
    try:
        data = link.recv(4096)
        answer = json.loads(data.decode("utf-8")) if data else None
    except (OSError, ValueError):
        return None
    if not isinstance(answer, dict) or not isinstance(answer.get("code"), int):
        return None
    return answer


def serve(conn):
    global _prctl
    _prctl = _load_prctl()
    parent = os.getpid()
    worker = None  # (pid, link) of the worker that runs the next command
    try:
        while True:
            try:
                msg, fds, _flags, _addr = socket.recv_fds(conn, MAX_REQUEST, 3)
            except OSError:
                return
            if not msg:
                for fd in fds:
                    os.close(fd)
                return
            try:
                if len(fds) != 3:
                    raise ValueError("three descriptors expected")
                req = json.loads(msg.decode("utf-8"))
                request = (req,) + _target(req["args"], req["cwd"])
            except Exception as e:
                for fd in fds:
                    os.close(fd)
                _send(conn, {"error": f"{type(e).__name__}: {e}"})
                continue
            try:
                if worker is None:
                    worker = _fork(parent, conn)
                pid, link = worker
                socket.send_fds(link, [msg], fds)
            except OSError:
                if worker is not None:
                    _end_worker(worker)
                worker = None
                try:
                    pid, link = _fork(parent, conn, fds, request)
                except OSError as e:
                    for fd in fds:
                        os.close(fd)
                    _send(conn, {"error": e.strerror or str(e)})
                    continue
            for fd in fds:
                os.close(fd)
            try:
                _send(conn, {"pid": pid})
            except OSError:
                os.kill(pid, signal.SIGKILL)
            answer = _worker_answer(link) if link is not None else None
            if answer is not None and answer.get("keep") is True:
                code, sig = answer["code"], 0
            else:
                if link is not None:
                    link.close()
                worker = None
                code, sig = _reap(pid)
                if answer is not None and sig == 0:
                    code = answer["code"]
            try:
                _send(conn, {"exit": pid, "code": code, "signal": sig})
            except OSError:
                return
    finally:
        if worker is not None:
            _end_worker(worker)


def _serve_lane(main_pid, listener, conn):
    """In a server forked for one of several connections: serves it; never returns."""
    status = 1
    try:
        listener.close()
        prctl = _load_prctl()
        if prctl is not None:
            prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG: ends with the first server
        if os.getppid() != main_pid:
            os._exit(137)
        with conn:
            serve(conn)
        status = 0
    except BaseException:
        status = 1
    finally:
        os._exit(status)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    lanes = 1
    if len(argv) == 4 and argv[2] == "--lanes" and argv[3].isdigit():
        lanes = int(argv[3])
        argv = argv[:2]
    if len(argv) != 2 or argv[0] != "--socket" or not 1 <= lanes <= 64:
        sys.stderr.write("usage: python3 -m core.fork_server --socket PATH [--lanes N]\n")
        return 2
    path = argv[1]
    _preload()
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    listener.listen(lanes)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    if lanes == 1:
        conn, _ = listener.accept()
        listener.close()
        try:
            os.unlink(path)
        except OSError:
            pass
        with conn:
            serve(conn)
        return 0
    # Several connections, one command at a time on each: every one is served by a server
    # forked from this one, which has the modules loaded already.
    me = os.getpid()
    servers = []
    try:
        for _ in range(lanes):
            conn, _ = listener.accept()
            sys.stdout.flush()
            gc.freeze()
            pid = os.fork()
            if pid == 0:
                _serve_lane(me, listener, conn)
            conn.close()
            servers.append(pid)
    finally:
        listener.close()
        try:
            os.unlink(path)
        except OSError:
            pass
    for pid in servers:
        while True:
            try:
                os.waitpid(pid, 0)
                break
            except ChildProcessError:
                break
            except InterruptedError:
                continue
    return 0


if __name__ == "__main__":
    sys.exit(main())

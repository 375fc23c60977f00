"""A warm interpreter that starts the import's sidecar commands by forking itself.

  python3 -m core.fork_server --socket PATH

Starting a Python process and importing the sidecar costs far more than the work of importing a
small file, and an import runs three commands per file (the engine, `ingest`, `extract`). The
core therefore starts this process once per import job; it imports the modules those commands
use, listens on the Unix socket PATH (in a folder only the user can enter), prints "ready" on
standard output, accepts exactly one connection and removes the socket file.

Each request is one SOCK_SEQPACKET message, a JSON object
  {"args": [...], "cwd": "...", "env": [["NAME", "value"], ...]}
carrying three descriptors (the child's standard input, output and error). `args` are the
interpreter's arguments: a script path and its arguments, or "-m", a module name and its
arguments. The server forks; the child becomes the leader of a process group of its own, ends
with this server (and so with the core), takes the three descriptors as its standard streams,
moves to `cwd`, sets `env` on top of the inherited environment and runs the script or module as
`__main__` exactly as the interpreter would, with the same exit status. The server answers
  {"pid": N}                                  once the child runs, or {"error": "text"},
  {"exit": N, "code": c, "signal": s}         when it has ended (code -1 after a signal);
before reaping the child it kills what is left of the child's process group. One child at a
time; the server ends at the end of the connection.
"""

import gc
import importlib
import importlib.util
import json
import os
import signal
import socket
import sys

# What the import's commands use, imported once here instead of once per command.
PRELOAD = ("core.cli", "core.engine", "core.parsers", "core.ingest", "core.extract_rules",
           "core.academic_records", "core.llm", "core.zip_extract", "core.store", "core.textdecode")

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


def _run_child(parent, fds, req, attrs, code, argv, path0):
    """In the forked child: never returns."""
    status = 1
    try:
        os.setpgid(0, 0)
        _die_with_parent(parent)
        for i, fd in enumerate(fds):
            os.dup2(fd, i)
        os.closerange(3, os.sysconf("SC_OPEN_MAX"))
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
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
            status = 0
        except SystemExit as e:
            status = _exit_code(e)
        except BaseException:
            sys.excepthook(*sys.exc_info())
            status = 1
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                status = status or 120
    finally:
        os._exit(status)


def _send(conn, obj):
    conn.send(json.dumps(obj).encode("utf-8"))


def serve(conn):
    global _prctl
    _prctl = _load_prctl()
    parent = os.getpid()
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
            attrs, code, argv, path0 = _target(req["args"], req["cwd"])
        except Exception as e:
            for fd in fds:
                os.close(fd)
            _send(conn, {"error": f"{type(e).__name__}: {e}"})
            continue
        sys.stdout.flush()
        sys.stderr.flush()
        # What the server holds is never collected by a child: a child's collections then leave
        # those pages shared instead of touching (and copying) every one of them.
        gc.freeze()
        try:
            pid = os.fork()
        except OSError as e:
            for fd in fds:
                os.close(fd)
            _send(conn, {"error": e.strerror or str(e)})
            continue
        if pid == 0:
            conn.close()
            _run_child(parent, fds, req, attrs, code, argv, path0)
        for fd in fds:
            os.close(fd)
        try:
            os.setpgid(pid, pid)
        except OSError:
            pass  # the child did it first, or has ended already
        try:
            _send(conn, {"pid": pid})
        except OSError:
            os.kill(pid, signal.SIGKILL)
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
        try:
            _send(conn, {"exit": pid, "code": code, "signal": sig})
        except OSError:
            return


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if len(argv) != 2 or argv[0] != "--socket":
        sys.stderr.write("usage: python3 -m core.fork_server --socket PATH\n")
        return 2
    path = argv[1]
    _preload()
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    listener.listen(1)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    conn, _ = listener.accept()
    listener.close()
    try:
        os.unlink(path)
    except OSError:
        pass
    with conn:
        serve(conn)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""A warm interpreter for tests that start the sidecar hundreds of times.

  python3 warm_python.py SOCKET

Run in a vault root with the environment a sidecar child gets (the interpreter's own variables,
PYTHONUTF8 and PYTHONIOENCODING, as the core sets them). It imports the sidecar's modules,
listens on the Unix stream socket SOCKET, prints "ready" and serves each connection (from
warm_python_shim, which stands where `python3` is looked up) in a process forked for it:

  request: one length-prefixed text (8 ASCII hex digits, then the text), carrying the caller's
           standard input, output and error as descriptors. Fields separated by NUL: the working
           folder, the number of arguments, the arguments, then the whole environment as
           NAME=value.
  answer:  "exit N" or "signal N", or "fallback" when the command is not `-m MODULE ...` as this
           server runs it (a script, an interpreter option, a different interpreter
           variable or module path, another working folder): the shim then starts the real
           interpreter.

The command runs in a child of that process as `python3 ARGS` would: the descriptors as its
standard streams (new stream objects, as made at a start), in the working folder, with exactly
the given environment and arguments, as `__main__`; its threads are joined and its exit handlers
run before it ends. Each command gets a fresh fork, so nothing one command does reaches another.
If the caller goes away before the command ends (it was killed), the command is killed too. The
server ends with its parent.
"""

import atexit
import ctypes
import importlib
import importlib.util
import os
import select
import signal
import socket
import sys


def _load_fork_server():
    """The sidecar's own fork server (runtime/core/fork_server.py), for the way it runs a command
    as a started interpreter would; loaded under a name of its own, apart from the vault's."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runtime", "core",
                        "fork_server.py")
    spec = importlib.util.spec_from_file_location("_warm_fork_server", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


fork_server = _load_fork_server()
sys.path[0] = os.getcwd()  # as `-m` does: this file's folder is not on the module path

START_ENV = dict(os.environ)
HOME = os.path.realpath(os.getcwd())


def _module_path(env):
    """The folders PYTHONPATH puts after the first entry of the module path, when a started
    interpreter would otherwise have been set up as this one was; None when not. Only the vault
    root may be named (it is the first entry already, so the modules found are the same)."""
    def own(e):
        return {k: v for k, v in e.items() if k.startswith("PYTHON") and k != "PYTHONPATH"}
    if own(env) != own(START_ENV) or "PYTHONPATH" in START_ENV:
        return None
    extra = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    if any(os.path.realpath(p) != HOME for p in extra):
        return None
    return extra


def _read_request(conn):
    head, fds, _flags, _addr = socket.recv_fds(conn, 8, 3)
    while len(head) < 8:
        more = conn.recv(8 - len(head))
        if not more:
            raise EOFError
        head += more
    size = int(head, 16)
    body = bytearray()
    while len(body) < size:
        more = conn.recv(min(1 << 20, size - len(body)))
        if not more:
            raise EOFError
        body += more
    fields = bytes(body).split(b"\0")
    cwd = os.fsdecode(fields[0])
    n = int(fields[1])
    args = [os.fsdecode(a) for a in fields[2:2 + n]]
    env = {}
    for item in fields[2 + n:]:
        if b"=" in item:
            k, _, v = item.partition(b"=")
            env[os.fsdecode(k)] = os.fsdecode(v)
    return fds, cwd, args, env


def _run(fds, cwd, args, env, extra_path):
    """In the forked child: runs the command and never returns."""
    status = 1
    try:
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        sys.path[1:1] = extra_path
        os.environ.clear()
        attrs, code, argv, path0 = fork_server._target(args, cwd)
        req = {"cwd": cwd, "env": list(env.items())}
        status, _normal = fork_server._run_command(fds, req, attrs, code, argv, path0,
                                                   fresh_streams=True)
        try:
            import threading
            threading._shutdown()
            atexit._run_exitfuncs()
        except BaseException:
            pass
        for stream in (sys.stdout, sys.stderr, sys.__stdout__, sys.__stderr__):
            try:
                stream.flush()
            except Exception:
                pass
    finally:
        os._exit(status)


def _serve(conn):
    """In the process forked for one connection: never returns."""
    try:
        fds, cwd, args, env = _read_request(conn)
        # Only where the modules loaded here are the ones the command would import.
        extra_path = _module_path(env)
        runnable = (extra_path is not None and len(args) >= 1 and args[0] == "-m"
                    and os.path.realpath(cwd) == HOME)
        if runnable:
            try:
                fork_server._target(args, cwd)
            except Exception:
                runnable = False
        if not runnable:
            conn.sendall(b"fallback")
            os._exit(0)
        pid = os.fork()
        if pid == 0:
            conn.close()
            _run(fds, cwd, args, env, extra_path)
        for fd in fds:
            os.close(fd)
        pidfd = os.pidfd_open(pid)
        while True:
            ready, _, _ = select.select([pidfd, conn], [], [])
            if pidfd in ready:
                break
            if not conn.recv(1):  # the caller was killed: so is its command
                os.kill(pid, signal.SIGKILL)
                break
        _, raw = os.waitpid(pid, 0)
        if os.WIFSIGNALED(raw):
            conn.sendall(b"signal %d" % os.WTERMSIG(raw))
        else:
            conn.sendall(b"exit %d" % os.WEXITSTATUS(raw))
    except BaseException:
        pass
    os._exit(0)


def _preload():
    """Imports the modules of the vault's core folder, the sidecar's library (each one a module a
    command may import, none a script that runs at import), which its commands import (each loaded, its patterns
    compiled, once here instead of in every command). Not the command line itself, which each
    command runs afresh as __main__ (it is only compiled here; a test's stand-in for it may
    record its calls as it runs), nor the server that changes the module path as it loads."""
    import core
    folder = os.path.dirname(core.__file__)
    for entry in sorted(os.listdir(folder)):
        name, ext = os.path.splitext(entry)
        if ext != ".py" or name in ("__init__", "cli", "mcp_server"):
            continue
        try:
            importlib.import_module("core." + name)
        except Exception:  # one that cannot load fails in the command instead, as it would
            pass
    try:
        fork_server._code_of(os.path.join(folder, "cli.py"))  # compiled, not run
    except Exception:
        pass


def _reap_ended(_sig, _frame):
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main():
    path = sys.argv[1]
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG: ends with the test
    fork_server._prctl = libc.prctl
    _preload()
    # Each connection's process is reaped here (not left to the system), so that its time counts
    # in this server's, and through it in the test's.
    signal.signal(signal.SIGCHLD, _reap_ended)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(64)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    import gc
    gc.freeze()
    while True:
        conn, _ = server.accept()
        if os.fork() == 0:
            server.close()
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            _serve(conn)
        conn.close()


if __name__ == "__main__":
    main()

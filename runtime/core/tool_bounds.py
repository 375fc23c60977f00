"""Running the tools an engine reads with (pdftotext, pdftoppm, tesseract, ImageMagick, pandoc):
each under the bounds of its memory and time, ended with the engine that started it, and within
the tool budget an import shares among its documents. core.parsers, whose readers use it, holds
every name of it too."""

import concurrent.futures
import errno
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time

# Bounds of every tool run: the address space of the tool's process, and the time a page may
# take. A page beyond either is stored with a note instead of its content, and the run goes on.
# The largest page the renderer is asked for (MAX_PAGE_PIXELS) needs about 200 MB, OCR of a page
# about the same; the engine runs at most `workers` tools at once.
TOOL_MEMORY_BYTES = 512 * 1024 * 1024
PAGE_SECONDS = 60.0
# Test hook: a shorter time bound per page, in seconds.
PAGE_SECONDS_ENV = "VANTREL_PAGE_TIME_LIMIT"


def page_seconds():
    try:
        value = float(os.environ.get(PAGE_SECONDS_ENV, ""))
    except ValueError:
        return PAGE_SECONDS
    return value if 0 < value <= PAGE_SECONDS else PAGE_SECONDS


class ToolOverLimit(subprocess.SubprocessError):
    """A tool run went past its time or memory bound."""

    def __init__(self, tool, what):
        super().__init__(f"{tool}: {what}")
        self.tool = tool


_WRAPPERS = {}


def _wrapper(name):
    """The path of a util-linux exec wrapper, looked up once; None where the system lacks it."""
    if name not in _WRAPPERS:
        _WRAPPERS[name] = shutil.which(name)
    return _WRAPPERS[name]


# Run by the child between the parent-death signal and the tool: an engine that ended before the
# signal was set can never send it, so the child then ends itself. A fixed text: the engine's pid
# ($0) and the command ($@) are arguments, never read as shell code.
_STILL_OURS = '[ "$PPID" = "$0" ] || exit 127; exec "$@"'


def bounded(args, memory=None):
    """The command line that runs `args` (an argument list) under the tool bounds, which the
    child sets on itself before the tool starts: `setpriv` gives it the parent-death signal, so
    that the tool ends (SIGKILL) when the engine ends, however it ends, as the core ends the
    engine (and the check after it ends a child whose engine was gone already); `prlimit`
    bounds its address space to `memory` bytes. Nothing runs in this process between fork and
    exec: the engine starts tools from up to a dozen pool threads, and code run there
    (preexec_fn) can deadlock on a lock another thread held at the fork. Where the system lacks
    a wrapper, that bound is not set."""
    cmd = list(args)
    # A tool that is not there fails here, as it would without the wrappers, not inside them.
    if shutil.which(cmd[0]) is None:
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), cmd[0])
    if memory and _wrapper("prlimit"):
        # Never above a bound the engine itself was given.
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        limit = memory if hard == resource.RLIM_INFINITY else min(memory, hard)
        cmd = [_wrapper("prlimit"), f"--as={limit}:{limit}", "--"] + cmd
    if _wrapper("setpriv"):
        cmd = [_wrapper("setpriv"), "--pdeathsig=KILL", "--", "/bin/sh", "-c", _STILL_OURS,
               str(os.getpid())] + cmd
    return cmd


# The tool runs of a whole import share one budget: the core hands every engine of a batch the
# folder of `workers` slot files (VANTREL_TOOL_SLOTS), and a tool runs only while its engine
# holds the lock of one of them, so that the engines of the documents imported side by side never
# run more tools at once than one engine alone would. A lock goes with the process that held it,
# however it ends. Without the variable (an engine run on its own) tools run as the pool allows.
TOOL_SLOTS_ENV = "VANTREL_TOOL_SLOTS"
SLOT_POLL_FIRST = 0.002
SLOT_POLL_MAX = 0.02


def _slot_paths():
    folder = os.environ.get(TOOL_SLOTS_ENV, "")
    if not folder:
        return []
    try:
        names = sorted(n for n in os.listdir(folder) if re.fullmatch(r"slot-\d+", n))
    except OSError:
        return []
    return [os.path.join(folder, n) for n in names]


# The file of the budget's folder that holds how many documents share it at once.
TOOL_LANES_FILE = "lanes"
# The file of the budget's folder that a thread waiting for a slot holds a shared lock of.
TOOL_WAITING_FILE = "waiting"


def budget_share():
    """How many of the shared budget's tools one engine may count on, when its documents are
    imported side by side (the budget's slots divided among the documents sharing them, at least
    one); None without a shared budget."""
    paths = _slot_paths()
    if not paths:
        return None
    try:
        with open(os.path.join(os.path.dirname(paths[0]), TOOL_LANES_FILE), encoding="ascii") as f:
            lanes = int(f.read().strip())
    except (OSError, ValueError):
        return None
    if lanes <= 0:
        return None
    return max(1, -(-len(paths) // lanes))


def _free_slot(paths):
    """The descriptor of a slot of `paths` locked now, or None when every one is held."""
    import fcntl
    start = (os.getpid() + threading.get_ident()) % len(paths)
    for i in range(len(paths)):
        path = paths[(start + i) % len(paths)]
        try:
            # An open file of its own per holder: a lock held by another thread of this engine
            # keeps this one out too.
            fd = os.open(path, os.O_RDWR | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        return fd
    return None


# The slot a thread holds already for the tools it runs (spare_slot), which they then take.
_HELD = threading.local()


class tool_slot:
    """Holds one slot of the import's tool budget while a tool runs (a no-op without one, and in
    a thread that holds a spare slot already)."""

    def __enter__(self):
        self.fd = None
        paths = _slot_paths()
        if not paths or getattr(_HELD, "fd", None) is not None:
            return self
        self.fd = _free_slot(paths)
        if self.fd is not None:
            return self
        import fcntl
        waiting = None  # told to spare_slot: a slot free now is wanted
        try:
            waiting = os.open(os.path.join(os.path.dirname(paths[0]), TOOL_WAITING_FILE), os.O_RDONLY | os.O_CLOEXEC)
            fcntl.flock(waiting, fcntl.LOCK_SH)
        except OSError:
            pass
        try:
            wait = SLOT_POLL_FIRST
            while True:
                if not os.path.isdir(os.path.dirname(paths[0])):
                    return self  # the budget went with its batch: nothing left to share
                time.sleep(wait)
                wait = min(SLOT_POLL_MAX, wait * 2)
                self.fd = _free_slot(paths)
                if self.fd is not None:
                    return self
        finally:
            if waiting is not None:
                os.close(waiting)

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)  # closing lets go of the lock
            self.fd = None
        return False


def spare_slot():
    """A slot of the shared budget that no tool holds and no thread waits for at this moment,
    locked (its descriptor), or None: none is free, another engine's thread waits for one, or
    there is no shared budget. Its holder runs work(...) with it through with_slot and lets go of
    it there."""
    paths = _slot_paths()
    if not paths:
        return None
    import fcntl
    try:
        waiting = os.open(os.path.join(os.path.dirname(paths[0]), TOOL_WAITING_FILE), os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        fcntl.flock(waiting, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return None  # a thread waits for a slot
    finally:
        os.close(waiting)
    return _free_slot(paths)


def with_slot(fd, work, *args):
    """work(*args) in this thread with the slot `fd` (spare_slot) held for every tool it runs;
    the slot is let go of when it returns or fails."""
    _HELD.fd = fd
    try:
        return work(*args)
    finally:
        _HELD.fd = None
        os.close(fd)


# A tool that ran out of its address space aborts, crashes or says so.
_OUT_OF_MEMORY_SIGNALS = {-signal.SIGABRT, -signal.SIGSEGV, -signal.SIGBUS, -signal.SIGKILL}


def out_of_memory(code, err):
    low = (err or "").lower()
    return code in _OUT_OF_MEMORY_SIGNALS or "bad_alloc" in low or "out of memory" in low


# Outputs of tool runs made already, by the engine, for this version of a file: the store of a
# run folder (ingest, and the bibliographic record after it) reads a PDF's metadata and the box
# layout of its first pages, which the engine read already. Answered once each, for the exact
# arguments and the same file (path, size, time, inode), and forgotten by the caller after use.
_KNOWN_OUTPUTS = {}


def _output_key(args):
    key = []
    for a in args:
        if isinstance(a, str) and os.sep in a:
            try:
                st = os.stat(a)
            except OSError:
                key.append(a)
                continue
            key.append((os.path.realpath(a), st.st_size, st.st_mtime_ns, st.st_ino))
        else:
            key.append(a)
    return tuple(key)


def remember_output(args, out):
    """A later run_tool(args) answers (0, out, "") without running the tool, once."""
    _KNOWN_OUTPUTS[_output_key(args)] = out


def forget_outputs():
    _KNOWN_OUTPUTS.clear()


def run_tool(args, timeout=600, env=None, memory=TOOL_MEMORY_BYTES):
    """Runs a tool (argument list, never a shell) under the memory bound; answers (exit code,
    stdout bytes, stderr text). `env` adds variables to the engine's environment. A run past
    `timeout` seconds is killed and raises ToolOverLimit. A tool runs on one thread (tesseract
    and ImageMagick would start one per core, which on a busy machine makes a page take minutes):
    the engine runs pages side by side itself."""
    if _KNOWN_OUTPUTS:
        known = _KNOWN_OUTPUTS.pop(_output_key(args), None)
        if known is not None:
            return 0, known, ""
    full_env = {**os.environ, "OMP_THREAD_LIMIT": "1", **(env or {})}
    cmd = bounded(args, memory)
    try:
        with tool_slot():
            proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout, env=full_env)
    except subprocess.TimeoutExpired:
        raise ToolOverLimit(os.path.basename(args[0]), f"no answer within {timeout:g} s") from None
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")


def in_order(work, items, at_once):
    """work(item) for each item, `at_once` of them side by side (each tool run inside still
    taking its slot of the budget), the answers given in the items' order; a failure is raised
    at its item, the items not yet begun left undone."""
    if at_once <= 1:
        for item in items:
            yield work(item)
        return
    with concurrent.futures.ThreadPoolExecutor(max_workers=at_once) as pool:
        futures = [pool.submit(work, item) for item in items]
        try:
            for future in futures:
                yield future.result()
        except BaseException:
            pool.shutdown(wait=True, cancel_futures=True)
            raise


def run_with_input(args, data, timeout, env=None):
    """Runs a tool that reads `data` (bytes) on its standard input and writes its answer on its
    standard output (pandoc), under the tool bounds but the memory bound; answers the finished
    process (subprocess.CompletedProcess). `env` is its whole environment (this process's when
    None). A run past `timeout` seconds is killed and raises ToolOverLimit."""
    try:
        return subprocess.run(bounded(args), input=data, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise ToolOverLimit(os.path.basename(args[0]), f"no answer within {timeout:g} s") from None


def run_paged(args, pages_done, out_limit=None):
    """Runs a tool that works through pages one after another, under the memory bound and with
    the time bound applied to each page: `pages_done(stdout so far)` tells how many pages are
    finished, and the tool is killed when no page finishes within the bound, or when its
    standard output grows past `out_limit` bytes since the last finished page. Answers (exit
    code, stdout bytes, stderr text, pages finished, over) where over is None or the bound the
    run went past ("time", "output")."""
    limit = page_seconds()
    cmd = bounded(args, TOOL_MEMORY_BYTES)
    with tempfile.TemporaryFile() as err_file, tool_slot():
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=err_file)
        out = bytearray()

        def drain():
            for piece in iter(lambda: proc.stdout.read1(65536), b""):
                out.extend(piece)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        done, mark, since, over = 0, 0, time.monotonic(), None
        while True:
            try:
                proc.wait(timeout=0.02)
                break
            except subprocess.TimeoutExpired:
                pass
            now_done = pages_done(out)
            if now_done > done:
                done, mark, since = now_done, len(out), time.monotonic()
            elif time.monotonic() - since > limit:
                over = "time"
            elif out_limit is not None and len(out) - mark > out_limit:
                over = "output"
            if over:
                proc.kill()
                proc.wait()
                break
        reader.join()
        proc.stdout.close()
        err_file.seek(0)
        err = err_file.read(64 * 1024).decode("utf-8", "replace")
    return proc.returncode, bytes(out), err, pages_done(out), over

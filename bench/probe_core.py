"""Real cores (`vantrel --serve --port 0`) for the safety probe: a fresh vault and home each, calls
over the token-checked bridge, kill -9, a graceful stop, and what the sanitizers said."""

import http.client
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import time
import urllib.parse

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")
FIRST_LINE = re.compile(r"^serving (http://127\.0\.0\.1:(\d+))/\?token=([0-9a-zA-Z]+)$")
# Nothing a core runs may leave the machine: every proxy-aware client goes to a closed port.
CLOSED = "http://127.0.0.1:9"


def sanitizer_lines(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return []
    return [ln for ln in text.splitlines() if any(m in ln for m in SANITIZER_MARKS)]


def make_vault(bin_path, root):
    """A home (with Documents) and a vault with the build's stand-in runtime, as the tests make."""
    home, vault = os.path.join(root, "home"), os.path.join(root, "vault")
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
    os.makedirs(vault, exist_ok=True)
    build = os.path.dirname(os.path.abspath(bin_path))
    for part in ("core", "engines"):
        dst = os.path.join(vault, part)
        if not os.path.isdir(dst):
            shutil.copytree(os.path.join(build, "runtime", part), dst,
                            ignore=shutil.ignore_patterns("__pycache__"))
    return home, vault


def db_path(vault):
    return os.path.join(vault, "out", "vault", "vantrel.db")


def integrity(db):
    """PRAGMA integrity_check of the database, opened read-only: "ok", or what it said."""
    if not os.path.exists(db):
        return "missing"
    try:
        c = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=30)
        try:
            rows = c.execute("PRAGMA integrity_check").fetchall()
        finally:
            c.close()
    except sqlite3.Error as e:
        return f"error: {e}"
    return "ok" if rows == [("ok",)] else "; ".join(str(r[0]) for r in rows[:5])


def of_core(pid):
    """Process ids that still carry the run marker of the core `pid` (zombies left out)."""
    want = f"VANTREL_CORE_RUN={pid}.".encode()
    found = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{p}/stat", "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            continue
        if state != b"Z" and any(e.startswith(want) for e in env):
            found.append(int(p))
    return found


class CoreFailed(Exception):
    pass


class Core:
    def __init__(self, bin_path, root, name, home, vault, extra_env=None, first_line_s=90):
        self.name = name
        self.out_path = os.path.join(root, f"{name}.out")
        self.err_path = os.path.join(root, f"{name}.err")
        env = dict(os.environ, HOME=home, VANTREL_VAULT_ROOT=vault, VANTREL_GATEWAY_BASE=CLOSED,
                   http_proxy=CLOSED, https_proxy=CLOSED, HTTP_PROXY=CLOSED, HTTPS_PROXY=CLOSED,
                   ALL_PROXY=CLOSED, all_proxy=CLOSED, no_proxy="127.0.0.1,localhost,::1",
                   NO_PROXY="127.0.0.1,localhost,::1")
        for key in ("PM_VAULT_ROOT", "PM_DB_PATH", "PM_API_BASE_URL", "PM_CN_API_BASE_URL", "DISPLAY",
                    "WAYLAND_DISPLAY", "VANTREL_ENGINE_SCRIPT", "VANTREL_UPDATE_PUBLIC_KEY",
                    "VANTREL_TLS_CA_FILE"):
            env.pop(key, None)
        env.update(extra_env or {})
        self.started = time.monotonic()
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([bin_path, "--serve", "--port", "0"], env=env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, start_new_session=True)
        self.pid = self.proc.pid
        deadline = time.monotonic() + first_line_s
        line = ""
        while time.monotonic() < deadline:
            with open(self.out_path, "rb") as f:
                data = f.read().decode("utf-8", "replace")
            if "\n" in data:
                line = data.split("\n", 1)[0].strip()
                break
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        m = FIRST_LINE.match(line)
        if not m:
            self.kill9()
            raise CoreFailed(f"core {name}: first line {line!r}, exit {self.proc.returncode}; "
                             f"stderr: {self.err_tail()}")
        self.base, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)

    def err_tail(self, n=1500):
        try:
            with open(self.err_path, "rb") as f:
                return f.read()[-n:].decode("utf-8", "replace")
        except OSError:
            return ""

    def alive(self):
        return self.proc.poll() is None

    def raw(self, command, body, timeout=60, headers=None):
        """(status, body bytes) of POST /invoke/COMMAND with the raw body."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = {"X-Vantrel-Token": self.token, "Content-Type": "application/json"}
            h.update(headers or {})
            c.request("POST", "/invoke/" + urllib.parse.quote(command, safe="/?%=&"), body=body, headers=h)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def call(self, command, args=None, timeout=120):
        """The parsed answer ({"ok": ...}) of a command with JSON arguments."""
        status, body = self.raw(command, json.dumps(args or {}, ensure_ascii=False).encode(), timeout)
        try:
            return json.loads(body)
        except ValueError:
            return {"ok": False, "error": f"HTTP {status}: {body[:200]!r}"}

    def value(self, command, args=None, timeout=120):
        a = self.call(command, args, timeout)
        if not a.get("ok"):
            raise CoreFailed(f"{command}: {json.dumps(a, ensure_ascii=False)[:400]}")
        return a.get("value")

    def kill9(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def stop(self, grace=60):
        """SIGTERM and wait (so LeakSanitizer can speak), SIGKILL past the grace."""
        if self.proc.poll() is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.kill9()
                return "killed after grace"
        return self.proc.returncode

    def children_gone(self, limit=30):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if not of_core(self.pid):
                return True
            time.sleep(0.1)
        return not of_core(self.pid)

    def kill_children(self):
        for p in of_core(self.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def sanitizer(self):
        return sanitizer_lines(self.err_path)

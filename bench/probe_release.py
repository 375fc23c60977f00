"""An update offered from 127.0.0.1 for the safety probe, as the updater tests make one: an Ed25519
key and a test CA made with openssl, manifests signed by tools/sign_manifest.py, an installed
older package and a newer one served over HTTPS (slowly, so that a kill can land in the download)."""

import http.server
import json
import os
import platform
import shutil
import ssl
import subprocess
import tarfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGN = os.path.join(ROOT, "tools", "sign_manifest.py")


def run(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def make_pki(d):
    os.makedirs(d, exist_ok=True)
    ca_key, ca, key, csr, cert, ext = (os.path.join(d, n) for n in
                                       ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem", "ext.cnf"))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Probe Test CA"])
    run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
         "-days", "2", "-extfile", ext])
    return ca, cert, key


def make_package(d, version, pad_bytes=0):
    """A package whose `vantrel` only leaves "$HOME/started-VERSION", with the runtime files an
    install needs; answers (path, sha256, size)."""
    stage = os.path.join(d, f"stage-{version}")
    app = os.path.join(stage, "Vantrel")
    scripts = os.path.join(app, "runtime", "engines", "vlm-scan-transcription", "scripts")
    os.makedirs(os.path.join(app, "runtime", "core"), exist_ok=True)
    os.makedirs(scripts, exist_ok=True)
    with open(os.path.join(app, "vantrel"), "w") as f:
        f.write(f'#!/bin/sh\ntouch "$HOME/started-{version}"\n')
    os.chmod(os.path.join(app, "vantrel"), 0o755)
    with open(os.path.join(app, "vantrel-bridge.so"), "w") as f:
        f.write(f"# {version}\n")
    with open(os.path.join(app, "runtime", "marker.txt"), "w") as f:
        f.write(version)
    for p in (os.path.join(app, "runtime", "core", "schema.sql"), os.path.join(app, "runtime", "core", "zip_extract.py"),
              os.path.join(scripts, "runner.py"), os.path.join(scripts, "local_ocr.py")):
        with open(p, "w") as f:
            f.write(f"# {version}\n")
    if pad_bytes:
        with open(os.path.join(app, "runtime", "pad.bin"), "wb") as f:
            f.write(os.urandom(pad_bytes))
    with open(os.path.join(app, "vantrel-package.json"), "w") as f:
        json.dump({"version": version, "platform": platform_id(), "edition": "vantrel"}, f)
    path = os.path.join(d, f"Vantrel_{version}.tar.gz")
    with tarfile.open(path, "w:gz") as t:
        t.add(app, arcname="Vantrel")
    sha = run(["sha256sum", path])[:64]
    return path, sha, os.path.getsize(path)


def platform_id():
    return "linux-" + (platform.machine() or "unknown")


def runnable_version(app):
    """The version a folder holds when it is a whole install (record, executable, bridge module,
    runtime of the same version), or None."""
    try:
        with open(os.path.join(app, "vantrel-package.json")) as f:
            version = json.load(f).get("version")
        with open(os.path.join(app, "runtime", "marker.txt")) as f:
            marker = f.read()
    except (OSError, ValueError):
        return None
    need = ["vantrel", "vantrel-bridge.so", "runtime/core/schema.sql", "runtime/core/zip_extract.py",
            "runtime/engines/vlm-scan-transcription/scripts/runner.py"]
    if marker != version or not all(os.path.isfile(os.path.join(app, n)) for n in need):
        return None
    if not os.access(os.path.join(app, "vantrel"), os.X_OK):
        return None
    return version


class Release:
    def __init__(self, d, bin_path, old_version=None, new_version="0.2.0", pad_bytes=3 << 20):
        os.makedirs(d, exist_ok=True)
        self.dir = d
        build = os.path.dirname(os.path.abspath(bin_path))
        with open(os.path.join(build, "version.txt")) as f:
            running = f.read().strip()
        self.old_version = old_version or running
        self.new_version = new_version
        self.key = os.path.join(d, "release.key")
        run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.key])
        self.public = run(["python3", SIGN, "--key", self.key, "--public-key"]).strip()
        self.ca, cert, key = make_pki(os.path.join(d, "pki"))
        self.old_pkg = make_package(d, self.old_version)
        self.new_pkg = make_package(d, new_version, pad_bytes)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        release = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                try:
                    if self.path.startswith("/v1/releases/latest"):
                        body = json.dumps({"has_release": True, "edition": "vantrel",
                                           "manifest": release.manifest}).encode()
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Content-Length", str(len(body)))
                        self.end_headers()
                        self.wfile.write(body)
                    elif self.path == f"/files/{os.path.basename(release.new_pkg[0])}":
                        self._file(release.new_pkg[0])
                    else:
                        self.send_error(404)
                except (OSError, ssl.SSLError):
                    pass

            def _file(self, path):
                size = os.path.getsize(path)
                start = 0
                rng = self.headers.get("Range", "")
                if rng.startswith("bytes=") and rng[6:].split("-")[0].isdigit():
                    start = min(int(rng[6:].split("-")[0]), size)
                self.send_response(206 if start else 200)
                self.send_header("Content-Type", "application/gzip")
                self.send_header("Content-Length", str(size - start))
                if start:
                    self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
                self.end_headers()
                with open(path, "rb") as f:
                    f.seek(start)
                    while True:
                        chunk = f.read(64 << 10)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                        time.sleep(0.015)  # about 4 MB/s

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.base = f"https://127.0.0.1:{self.server.server_address[1]}"
        path, sha, size = self.new_pkg
        self.manifest = json.loads(run(["python3", SIGN, "--key", self.key, "--version", new_version, "--sha256", sha,
                                        "--size", str(size), "--notes", "修复若干问题", "--min-supported", "0.1.0",
                                        "--platform", platform_id(), "--edition", "vantrel",
                                        "--published-at", "1700000000",
                                        "--url", f"{self.base}/files/{os.path.basename(path)}"]))
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def env(self):
        return {"PM_API_BASE_URL": self.base, "VANTREL_GATEWAY_BASE": self.base, "VANTREL_TLS_CA_FILE": self.ca,
                "VANTREL_UPDATE_PUBLIC_KEY": self.public}

    def install_old(self, target):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.exists(target):
            shutil.rmtree(target)
        with tarfile.open(self.old_pkg[0]) as t:
            try:
                t.extractall(os.path.dirname(target), filter="fully_trusted")
            except TypeError:
                t.extractall(os.path.dirname(target))

    def close(self):
        self.server.shutdown()
        self.server.server_close()

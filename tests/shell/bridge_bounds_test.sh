#!/usr/bin/env bash
# The browser bridge under load from outside: with 2,000 connections open that never send a
# byte, every call that carries the token is still answered (some used to be closed unanswered),
# and every body over a command's bound gets its 413, read whole by the client, however large
# the body (bodies of 10 MB and more were often cut off by a reset before the answer).
# usage: bridge_bounds_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=../app/support/cores.sh
. "$(dirname "$0")/../app/support/cores.sh"
cores_setup "$1"
start_core a
python3 - "$a_url" "$a_token" <<'PY'
import http.client, json, resource, socket, sys, time, urllib.parse

url, token = sys.argv[1], sys.argv[2]
host, port = urllib.parse.urlsplit(url).hostname, urllib.parse.urlsplit(url).port
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = 2000
if hard != resource.RLIM_INFINITY and hard < want + 100:
    print(f"SKIP: the descriptor limit ({hard}) is below {want + 100}")
    sys.exit(0)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want + 100), hard))


def call(name, body, timeout=20):
    c = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        c.request("POST", f"/invoke/{name}", body=body,
                  headers={"X-Vantrel-Token": token, "Content-Type": "application/json"})
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


silent = []
for _ in range(want):
    s = socket.create_connection((host, port), timeout=10)
    silent.append(s)
answered = 0
for i in range(10):
    started = time.monotonic()
    try:
        status, body = call("get_settings", b"{}")
    except OSError as e:
        sys.exit(f"FAIL: call {i} beside {want} silent connections was not answered: {e!r}")
    if status != 200 or not json.loads(body).get("ok"):
        sys.exit(f"FAIL: call {i}: {status} {body[:200]!r}")
    if time.monotonic() - started > 10:
        sys.exit(f"FAIL: call {i} took {time.monotonic() - started:.1f} s")
    answered += 1
for s in silent:
    s.close()

# Bodies over the bound (1 MiB for get_settings, 16 MiB for save_deliverable): 413, every time.
refused = 0
for name, size in [("get_settings", 2 << 20), ("get_settings", 10 << 20), ("save_deliverable", 17 << 20),
                   ("get_settings", 32 << 20)] * 5:
    body = b'{"pad": "' + b"x" * size + b'"}'
    try:
        status, text = call(name, body)
    except OSError as e:
        sys.exit(f"FAIL: a {size >> 20} MiB body to {name} got no answer: {e!r}")
    if status != 413:
        sys.exit(f"FAIL: a {size >> 20} MiB body to {name}: {status} {text[:120]!r}")
    refused += 1
status, body = call("get_settings", b"{}")
if status != 200:
    sys.exit(f"FAIL: after the refusals: {status}")
print(f"ok: {answered} calls beside {want} silent connections, {refused} bodies refused with 413")
PY

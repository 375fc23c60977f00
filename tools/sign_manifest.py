#!/usr/bin/env python3
"""Signs a release manifest with an Ed25519 key (openssl pkeyutl -rawin).

  sign_manifest.py --key release.key --version 0.2.0 --package Vantrel_0.2.0.tar.gz \
      --url https://mirror.example/Vantrel_0.2.0.tar.gz [--url ...] [--notes TEXT]
      [--min-supported 0.1.0] [--platform linux-x86_64] [--key-id release-1] [--out manifest.json]

Writes the signed manifest (payload_b64, signature_b64, alg, key_id, payload) as JSON.
`--public-key` prints the key's public half as the 32-byte Base64 text the build embeds.
The private key is made once with: openssl genpkey -algorithm ed25519 -out release.key
"""
import argparse
import base64
import hashlib
import json
import os
import platform
import subprocess
import sys
import tempfile
import time


def public_key_b64(key_path):
    der = subprocess.run(["openssl", "pkey", "-in", key_path, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return base64.b64encode(der[-32:]).decode()


def sign(key_path, data):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "payload")
        with open(src, "wb") as f:
            f.write(data)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key_path, "-in", src],
                              check=True, capture_output=True).stdout


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def build_manifest(key_path, payload, key_id):
    data = json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode()
    return {
        "payload_b64": base64.b64encode(data).decode(),
        "signature_b64": base64.b64encode(sign(key_path, data)).decode(),
        "alg": "ed25519",
        "key_id": key_id,
        "payload": payload,
    }


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", required=True)
    ap.add_argument("--public-key", action="store_true")
    ap.add_argument("--version")
    ap.add_argument("--package")
    ap.add_argument("--sha256")
    ap.add_argument("--size", type=int)
    ap.add_argument("--url", action="append", default=[])
    ap.add_argument("--notes", default="")
    ap.add_argument("--min-supported", default="0.1.0")
    ap.add_argument("--platform", default="linux-" + platform.machine())
    ap.add_argument("--edition", default="vantrel")
    ap.add_argument("--key-id", default="release-1")
    ap.add_argument("--published-at", type=int, default=None)
    ap.add_argument("--out")
    a = ap.parse_args(argv)
    if a.public_key:
        print(public_key_b64(a.key))
        return 0
    if not a.version or not (a.package or (a.sha256 and a.size is not None)):
        ap.error("--version and --package (or --sha256 and --size) are needed")
    payload = {
        "v": 1,
        "edition": a.edition,
        "platform": a.platform,
        "version": a.version,
        "min_supported_version": a.min_supported,
        "release_notes": a.notes,
        "download_urls": a.url,
        "dmg_size_bytes": a.size if a.size is not None else os.path.getsize(a.package),
        "dmg_sha256": a.sha256 or sha256_file(a.package),
        "published_at": a.published_at if a.published_at is not None else int(time.time()),
    }
    text = json.dumps(build_manifest(a.key, payload, a.key_id), ensure_ascii=False, indent=2)
    if a.out:
        with open(a.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    else:
        print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

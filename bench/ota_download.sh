#!/bin/bash
# Download + verify of a 256 MiB package from a loopback HTTPS mirror (the stand-in service with
# a test CA), against `curl -o` of the same file. Prints the median of 3 runs of each.
#   bench/ota_download.sh <build dir>
set -euo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
trap 'kill $SERVER 2>/dev/null || true; rm -rf "$WORK"' EXIT
cd "$WORK"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=bench-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" > ext.cnf
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile ext.cnf 2>/dev/null
head -c $((256 * 1024 * 1024)) /dev/urandom > pkg.bin
SHA=$(sha256sum pkg.bin | cut -c1-64)
mkfifo port.fifo
tail -f /dev/null | python3 "$ROOT/tests/support/maker_stand_in.py" --https --cert srv.pem --key srv.key > port.fifo &
SERVER=$!
PORT=$(head -n1 port.fifo | python3 -c 'import json,sys; print(json.load(sys.stdin)["port"])')
BASE="https://127.0.0.1:$PORT"
curl -s --noproxy '*' --cacert ca.pem -X POST -H 'Content-Type: application/json' \
  --data "{\"name\":\"pkg\",\"path\":\"$WORK/pkg.bin\"}" "$BASE/_control/file" > /dev/null
median() { sort -n | sed -n 2p; }
CURL=$(for i in 1 2 3; do
  rm -f out.bin
  curl -s --noproxy '*' --cacert ca.pem -o out.bin -w '%{time_total}\n' "$BASE/files/pkg"
done | median)
OURS=$(for i in 1 2 3; do
  rm -rf dl && mkdir dl
  VANTREL_TLS_CA_FILE=ca.pem "$ROOT/$BUILD/ota_download_bench" "$BASE/files/pkg" "$SHA" dl
done | median)
echo "256 MiB over loopback HTTPS: curl -o ${CURL}s, download+verify ${OURS}s, ratio $(python3 -c "print(round($OURS/$CURL, 2))")"

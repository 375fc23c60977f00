#!/bin/sh
# Builds the release package: a gzip tar of Vantrel/ holding the executable `vantrel`, the
# browser bridge's module `vantrel-bridge.so` beside it, the sidecar runtime `runtime/` and
# `vantrel-package.json` (version, platform, edition).
#   make_package.sh <build dir> <out dir>
# The version recorded is the one the build stamped into the executable and its interface.
set -eu
BUILD=$1
OUT=$2
VERSION=$(cat "$BUILD/version.txt")
PLATFORM="linux-$(uname -m)"
# A package is a release: never a test build (which takes its update key from the environment),
# and never without the key its updates are verified with.
CACHE="$BUILD/CMakeCache.txt"
if [ ! -f "$CACHE" ] || grep -q '^VT_TEST_UPDATE_KEY:BOOL=ON$' "$CACHE"; then
  echo "make_package.sh: $BUILD is a test build (VT_TEST_UPDATE_KEY=ON); build the release with make package" >&2
  exit 1
fi
if ! grep -q '^VANTREL_UPDATE_PUBLIC_KEY:STRING=..*$' "$CACHE"; then
  echo "make_package.sh: $BUILD embeds no update key; give UPDATE_PUBLIC_KEY=<Base64> to make package" >&2
  exit 1
fi
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
mkdir -p "$STAGE/Vantrel" "$OUT"
cp "$BUILD/vantrel" "$STAGE/Vantrel/vantrel"
chmod 0755 "$STAGE/Vantrel/vantrel"
cp "$BUILD/vantrel-bridge.so" "$STAGE/Vantrel/vantrel-bridge.so"
cp -a "$BUILD/runtime" "$STAGE/Vantrel/runtime"
printf '{"version":"%s","platform":"%s","edition":"vantrel"}\n' "$VERSION" "$PLATFORM" \
  > "$STAGE/Vantrel/vantrel-package.json"
tar -C "$STAGE" --owner=0 --group=0 --numeric-owner -czf "$OUT/Vantrel_$VERSION.tar.gz" Vantrel
echo "$OUT/Vantrel_$VERSION.tar.gz"

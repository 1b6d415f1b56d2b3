#!/bin/sh
# install-deps on a machine without apt: the package list and a non-zero
# status, nothing installed; with everything present: a quiet success.
set -eu
SCRIPT="$1/scripts/install-deps"
BIN=$(mktemp -d)
trap 'rm -rf "$BIN"' EXIT
for tool in sh id grep; do ln -s "$(command -v $tool)" "$BIN/$tool"; done
if out=$(PATH="$BIN" "$SCRIPT" 2>&1); then
    echo "FAIL: exit 0 without apt"; exit 1
fi
echo "$out" | grep -q "has no apt" || { echo "FAIL: no explanation: $out"; exit 1; }
echo "$out" | grep -q "  cmake" || { echo "FAIL: package list missing: $out"; exit 1; }
# This machine has everything (the build that runs this test needed it).
out=$("$SCRIPT" 2>&1) || { echo "FAIL: second run failed: $out"; exit 1; }
echo "$out" | grep -q "everything is installed" || { echo "FAIL: not idempotent: $out"; exit 1; }
echo "install-deps: ok"

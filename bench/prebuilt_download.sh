#!/bin/sh
# `download` of a 200 MB file from a local HTTP server (python3's
# http.server on 127.0.0.1, serving from tmpfs), as a ratio to the curl
# program fetching the same file into the same directory. `download`
# also hashes what it writes and checks the SHA-256; curl only writes.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
DRIVER="$BUILD/bench-tools/prebuilt_driver"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/curl ] || { echo "curl is not installed" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the prebuilt_driver target" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

TMP=$(mktemp -d /dev/shm/prebuilt-download.XXXXXX)
SERVER=
trap '[ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null; rm -rf "$TMP"' EXIT
mkdir -p "$TMP/srv" "$TMP/out"
head -c 200000000 /dev/urandom > "$TMP/srv/blob.bin"
SUM=$(sha256sum "$TMP/srv/blob.bin" | cut -d' ' -f1)

PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$TMP/srv" "$PORT" >/dev/null 2>&1 &
SERVER=$!
URL="http://127.0.0.1:$PORT/blob.bin"
i=0
until curl -sf -o /dev/null -r 0-0 "$URL"; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "the local server did not start" >&2; exit 1; }
    sleep 0.1
done

"$DRIVER" download "$URL" "$TMP/out" blob.bin "$SUM"
hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/download.json" \
    "curl -sf -o $TMP/out/curl.bin $URL" \
    "$DRIVER download $URL $TMP/out blob.bin $SUM" >/dev/null

/usr/bin/python3 - "$TMP/download.json" <<'PY'
import json, sys
curl, ours = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
mb = 200
print(f"curl, 200 MB from 127.0.0.1            median {curl*1e3:8.1f} ms  {mb/curl:7.0f} MB/s")
print(f"download (hashed, verified)          median {ours*1e3:8.1f} ms  {mb/ours:7.0f} MB/s  ratio to curl {ours/curl:5.2f}")
PY

#!/bin/sh
# `nexil-accel discover-provider-models` on a 400-entry OpenRouter
# catalogue from a local server, as a ratio to curl fetching it alone.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

/usr/bin/python3 - "$TMP/models.json" <<'PY'
import json, sys
data = [{"id": "vendor/model-%d" % i, "name": "Model %d" % i, "description": "A model " * 20,
         "context_length": 128000, "architecture": {"input_modalities": ["text", "image"], "output_modalities": ["text"]},
         "pricing": {"prompt": "0.000001", "completion": "0.000002"}, "top_provider": {"max_completion_tokens": 8192},
         "supported_parameters": ["tools", "tool_choice", "response_format", "reasoning"]} for i in range(400)]
json.dump({"data": data}, open(sys.argv[1], "w"))
PY
/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$TMP" > "$TMP/server.log" 2>&1 &
SERVER=$!
BACKGROUND=$SERVER
PORT=""
for _ in $(seq 50); do
    PORT=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$TMP/server.log" | head -1)
    [ -n "$PORT" ] && break
    sleep 0.1
done
[ -n "$PORT" ] || { echo "discover_models: the local server did not start" >&2; exit 1; }
URL="http://127.0.0.1:$PORT/models.json"
ARGS="--provider-id openrouter --kind openrouter --models-url $URL --chat-endpoint https://x/chat"
count=$("$ACCEL" discover-provider-models $ARGS | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["models"]))')
[ "$count" -eq 400 ] || { echo "discover_models: $count records" >&2; exit 1; }

hyperfine -N --warmup 5 --runs 40 --export-json "$TMP/times.json" \
    "curl -sS -o /dev/null $URL" \
    "$ACCEL discover-provider-models $ARGS" >/dev/null
/usr/bin/python3 - "$TMP/times.json" <<'PY'
import json, sys
curl, accel = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print("discover-provider-models over 400 OpenRouter entries: %.2f ms (ratio %.2f to curl alone, %.2f ms)"
      % (accel * 1e3, accel / curl, curl * 1e3))
PY

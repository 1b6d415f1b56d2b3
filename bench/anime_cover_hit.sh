#!/bin/sh
# The anime panel asks for each visible cover on every scroll: 100 cache
# hits of `nexil __anime-cover URL DIR` against `touch -c` of the same
# file, one process start each way. The stand-ins of curl and convert on
# PATH would log any call: a hit must start neither.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
mkdir -p "$TMP/bin" "$TMP/covers"
for p in curl convert magick prlimit; do
  printf '#!/bin/sh\necho "$0" >> "%s/ran"\nexit 1\n' "$TMP" > "$TMP/bin/$p"
  chmod +x "$TMP/bin/$p"
done
export PATH="$TMP/bin:/usr/bin:/bin"
URL="https://covers.example/a/b/cover.jpg"
SUM=$(printf %s "$URL" | sha256sum | cut -c1-64)
FILE="$TMP/covers/$SUM.png"
printf 'png' > "$FILE"

[ "$("$NEXIL" __anime-cover "$URL" "$TMP/covers")" = "$FILE" ] || { echo "the hit did not name the cached file" >&2; exit 1; }
hyperfine -N --warmup 5 --runs 100 --export-json "$TMP/nexil.json" "$NEXIL __anime-cover $URL $TMP/covers" >/dev/null
hyperfine -N --warmup 5 --runs 100 --export-json "$TMP/touch.json" "touch -c $FILE" >/dev/null
[ ! -e "$TMP/ran" ] || { echo "a cache hit started: $(cat "$TMP/ran")" >&2; exit 1; }

/usr/bin/python3 - "$TMP/nexil.json" "$TMP/touch.json" <<'PY'
import json, sys
nexil, touch = [json.load(open(p))["results"][0] for p in sys.argv[1:3]]
print(f"__anime-cover, cache hit    median {nexil['median']*1e3:6.2f} ms")
print(f"touch -c of the same file   median {touch['median']*1e3:6.2f} ms  ratio {nexil['median']/touch['median']:4.2f}")
PY

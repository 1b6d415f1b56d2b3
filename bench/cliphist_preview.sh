#!/bin/sh
# The clipboard panel's preview: 50 `nexil __cliphist decode H A ID 200`
# runs against the same two fake programs piped by the shell
# (`H decode ID | A clipboard-store --filter | head -c 200`), as a ratio;
# then the peak memory of one preview of a 50 MB entry with a limit of
# 1000, which must stay near the program's own size: the entry is
# streamed, never held.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
mkdir -p "$XDG_RUNTIME_DIR" "$TMP/bin" "$TMP/entries" "$TMP/tmp"
export TMPDIR="$TMP/tmp"
H="$TMP/bin/cliphist"
A="$TMP/bin/nexil-accel"
printf '#!/bin/sh\nexec cat "%s/$2"\n' "$TMP/entries" > "$H"
printf '#!/bin/sh\nexec cat\n' > "$A"
chmod +x "$H" "$A"
head -c 4000 /dev/urandom | base64 > "$TMP/entries/12"
head -c 50000000 /dev/zero | tr '\0' 'x' > "$TMP/entries/13"

[ "$("$NEXIL" __cliphist decode "$H" "$A" 12 200 | wc -c)" -eq 200 ] || { echo "the preview is not 200 bytes" >&2; exit 1; }
hyperfine -N --warmup 3 --runs 50 --export-json "$TMP/nexil.json" "$NEXIL __cliphist decode $H $A 12 200" >/dev/null
hyperfine -N --warmup 3 --runs 50 --export-json "$TMP/pipe.json" \
    "sh -c '$H decode 12 | $A clipboard-store --filter | head -c 200'" >/dev/null

/usr/bin/time -v "$NEXIL" __cliphist decode "$H" "$A" 13 1000 2>"$TMP/big.time" >"$TMP/big.out"
/usr/bin/time -v "$NEXIL" __cliphist decode "$H" "$A" 12 1000 2>"$TMP/small.time" >/dev/null
[ "$(wc -c < "$TMP/big.out")" -eq 1000 ] || { echo "the large preview is not 1000 bytes" >&2; exit 1; }

/usr/bin/python3 - "$TMP/nexil.json" "$TMP/pipe.json" "$TMP/big.time" "$TMP/small.time" <<'PY'
import json, re, sys
nexil, pipe = [json.load(open(p))["results"][0] for p in sys.argv[1:3]]
def peak(path):
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(path).read()).group(1))
big, small = peak(sys.argv[3]), peak(sys.argv[4])
print(f"__cliphist decode, 4 kB entry, 200 bytes   median {nexil['median']*1e3:6.2f} ms")
print(f"sh pipe of the same fakes                   median {pipe['median']*1e3:6.2f} ms"
      f"  ratio {nexil['median']/pipe['median']:4.2f}")
print(f"peak memory, 50 MB entry, limit 1000        {big} kB (4 kB entry: {small} kB)")
if big > small + 8192:
    sys.exit("the 50 MB preview grew the program's memory: the entry is held, not streamed")
PY

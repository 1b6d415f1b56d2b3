#!/bin/sh
# The dictionary import of one 100 MiB term bank of the smallest entries
# there are (["a","a","","",0,[],0,""], some 3.9 million of them): its
# wall time and peak resident memory, which should stay near the bank's
# own bytes (under 400 MB) however many entries the bank holds; every
# term must be in the database afterwards.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "time is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

TERMS=$(/usr/bin/python3 - "$TMP/bank.zip" <<'PY'
import json, sys, zipfile
row = b'["a","a","","",0,[],0,""]'
count = (100 * 2**20 - 1) // (len(row) + 1)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("index.json", json.dumps({"title": "Big", "revision": "1", "format": 3}))
    with z.open("term_bank_1.json", "w") as out:
        out.write(b"[")
        chunk = b",".join([row] * 10000)
        left = count
        while left > 0:
            n = min(left, 10000)
            out.write((chunk if n == 10000 else b",".join([row] * n)) + (b"," if left > n else b""))
            left -= n
        out.write(b"]")
print(count)
PY
)

DB="$TMP/bank.sqlite3"
/usr/bin/time -v "$ACCEL" japanese-dictionary --db "$DB" import "$TMP/bank.zip" >"$TMP/import.out" 2>"$TMP/import.time"
case "$(cat "$TMP/import.out")" in
    *"\"terms\":$TERMS,"*) ;;
    *) echo "japanese_dictionary_bank: the import did not take every term: $(cat "$TMP/import.out")" >&2; exit 1 ;;
esac
stored=$(sqlite3 "$DB" "SELECT COUNT(*) FROM terms")
[ "$stored" = "$TERMS" ] || { echo "japanese_dictionary_bank: $stored terms stored of $TERMS" >&2; exit 1; }
/usr/bin/python3 - "$TMP/import.time" "$TMP/bank.zip" "$TERMS" <<'PY'
import os, re, sys
t = open(sys.argv[1]).read()
wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", t).group(1)
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1))
parts = [float(p) for p in wall.split(":")]
secs = parts[-1] + 60 * parts[-2] + (3600 * parts[-3] if len(parts) > 2 else 0)
print("import of one 100 MiB bank of %d tiny terms (archive %.0f KiB): %.2f s, peak RSS %.1f MiB"
      % (int(sys.argv[3]), os.path.getsize(sys.argv[2]) / 1024, secs, rss / 1024))
PY

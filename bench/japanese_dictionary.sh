#!/bin/sh
# The dictionary's two heavy paths. `scan-smart`, run on the shell's hover
# path, over a store of 300,000 terms with a 32-character sentence that
# matches nothing (528 surfaces, each with its candidate forms), beside the
# sqlite3 program running the same statements with the same values from a
# script; and `import` of a 500,000-term archive: its time and peak memory
# against the archive's size.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "time is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

SENTENCE="わたしはきのうともだちといっしょにえいがをみにいきませんでしたよねえ"
SENTENCE=$(/usr/bin/python3 -c 'import sys; print(sys.argv[1][:32])' "$SENTENCE")

# Archives of kanji words (never a kana one, so the sentence finds nothing).
/usr/bin/python3 - "$TMP" <<'PY'
import json, random, sys, zipfile
random.seed(7)
def archive(path, n):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("index.json", json.dumps({"title": "Bench", "revision": "1", "format": 3}))
        per = 10000
        for b in range(0, n, per):
            bank = []
            for i in range(b, min(n, b + per)):
                word = "".join(chr(0x4E00 + random.randrange(0x5000)) for _ in range(random.randrange(1, 4)))
                reading = "".join(chr(0x30A1 + random.randrange(0x50)) for _ in range(random.randrange(2, 6)))
                bank.append([word, reading, "n", "v5" if i % 3 else "v1", i % 1000,
                             [{"type": "structured-content", "content": {"tag": "span", "data": {"content": "glossary"},
                                                                        "content": "meaning %d" % i}}], i, ""])
            z.writestr("term_bank_%d.json" % (b // per + 1), json.dumps(bank, ensure_ascii=False))
archive(sys.argv[1] + "/terms300k.zip", 300000)
archive(sys.argv[1] + "/terms500k.zip", 500000)
PY

# The statements a scan makes, in its order: every surface, longest first
# at each start, with its candidate forms from the rule tables of the source.
/usr/bin/python3 - "$HERE/../accel/study/japanese_dictionary/smart_scan.cpp" "$SENTENCE" "$TMP/scan.sql" <<'PY'
import re, sys
src = open(sys.argv[1], encoding="utf-8").read()
rules_block = src[src.index("kRules[] = {"):src.index("kIrregular[] = {")]
irregular_block = src[src.index("kIrregular[] = {"):src.index("kRomaji[] = {")]
rules = re.findall(r'\{"([^"]+)", "([^"]+)", "[^"]*", "[^"]*"\}', rules_block)
irregular = dict(re.findall(r'\{"([^"]+)", "([^"]+)"\}', irregular_block))
assert len(rules) == 69 and len(irregular) == 16
statement = ("SELECT t.expression,t.reading,t.definition_tags,t.rules,t.score,t.glossary_json,t.sequence,t.term_tags,"
             "d.title FROM terms t JOIN dictionaries d ON d.id=t.dictionary_id WHERE t.expression=?1 OR t.reading=?1 "
             "ORDER BY CASE WHEN t.expression=?1 THEN 0 ELSE 1 END,t.score DESC,t.id LIMIT ?2;")
text = sys.argv[2]
out = [".parameter init", ".parameter set ?2 16"]
surfaces = 0
for s in range(len(text)):
    for l in range(len(text) - s, 0, -1):
        surface = text[s:s + l]
        surfaces += 1
        forms = [surface]
        for ending, replacement in rules:
            if surface.endswith(ending) and len(surface) > len(ending):
                form = surface[:-len(ending)] + replacement
                if form not in forms:
                    forms.append(form)
        if surface in irregular and irregular[surface] not in forms:
            forms.append(irregular[surface])
        for f in forms:
            out.append(".parameter set ?1 '%s'" % f)
            out.append(statement)
assert surfaces == 528, surfaces
open(sys.argv[3], "w", encoding="utf-8").write("\n".join(out) + "\n")
print("scan statements: %d for %d surfaces" % ((len(out) - 2) // 2, surfaces))
PY

DB="$TMP/scan.sqlite3"
"$ACCEL" japanese-dictionary --db "$DB" import "$TMP/terms300k.zip" >/dev/null
found=$("$ACCEL" japanese-dictionary --db "$DB" scan-smart "$SENTENCE")
case "$found" in
    *'"consumed":0,'*) ;;
    *) echo "japanese_dictionary: the sentence matched: $found" >&2; exit 1 ;;
esac
plan=$(sqlite3 "$DB" "EXPLAIN QUERY PLAN SELECT t.expression FROM terms t JOIN dictionaries d ON d.id=t.dictionary_id WHERE t.expression='x' OR t.reading='x' ORDER BY CASE WHEN t.expression='x' THEN 0 ELSE 1 END,t.score DESC,t.id LIMIT 16")
case "$plan" in
    *"MULTI-INDEX OR"*) ;;
    *) echo "japanese_dictionary: the term statement does not use both indexes: $plan" >&2; exit 1 ;;
esac

hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/scan.json" \
    "sqlite3 $DB '.read $TMP/scan.sql'" \
    "$ACCEL japanese-dictionary --db $DB scan-smart $SENTENCE" >/dev/null

IMPORT_DB="$TMP/import.sqlite3"
/usr/bin/time -v "$ACCEL" japanese-dictionary --db "$IMPORT_DB" import "$TMP/terms500k.zip" >/dev/null 2>"$TMP/import.time"
/usr/bin/python3 - "$TMP/scan.json" "$TMP/import.time" "$TMP/terms500k.zip" <<'PY'
import json, os, re, sys
cli, scan = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print("scan-smart, 32 characters, no match, 300,000 terms: %.1f ms; sqlite3 with the same statements %.1f ms; ratio %.2f"
      % (scan * 1e3, cli * 1e3, scan / cli))
t = open(sys.argv[2]).read()
wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", t).group(1)
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1))
parts = [float(p) for p in wall.split(":")]
secs = parts[-1] + 60 * parts[-2] + (3600 * parts[-3] if len(parts) > 2 else 0)
size = os.path.getsize(sys.argv[3])
print("import of 500,000 terms (archive %.1f MiB, 50 banks): %.2f s, peak RSS %.1f MiB"
      % (size / 2**20, secs, rss / 1024))
PY

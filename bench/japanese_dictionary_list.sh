#!/bin/sh
# The settings page's dictionary list and a removal, over a database of 30
# dictionaries of 100,001 terms each (with 2,000 metadata rows and 300
# kanji of their own): `japanese-dictionary list`, the first list on a
# database made before its dictionary indexes (which makes them), the
# removal of one dictionary, and a lookup beside them, which must not
# change.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "time is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

DB="$TMP/dict.sqlite3"
DICT="$ACCEL japanese-dictionary --db $DB"
# The schema as the accelerator makes it, filled without its indexes (one
# sorted build of each when it next opens the database is far quicker).
$DICT list >/dev/null
indexes=$(sqlite3 "$DB" "SELECT group_concat('DROP INDEX ' || name, ';') FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'")
sqlite3 "$DB" "$indexes;
PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
BEGIN;
WITH RECURSIVE d(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM d WHERE i<30)
INSERT INTO dictionaries(id,title,revision,format,source_path,imported_at)
SELECT i,'Dictionary '||i,'r'||i,3,'/bench/dictionary-'||i||'.zip','2026-12-01T00:00:00.000+00:00' FROM d;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<3000029)
INSERT INTO terms(dictionary_id,expression,reading,definition_tags,rules,score,glossary_json,sequence,term_tags)
SELECT i/100001+1,'w'||(i*7919%3000030),'r'||(i%50000),'n','v5',i%1000,
       '[{\"type\":\"text\",\"text\":\"meaning '||i||' of the word\"}]',i,'' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<59999)
INSERT INTO term_meta(dictionary_id,expression,meta_type,data_json)
SELECT i/2000+1,'w'||(i*7919%3000030),'freq',i%5000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<8999)
INSERT INTO kanji(dictionary_id,character,onyomi,kunyomi,tags,meanings_json,stats_json)
SELECT i/300+1,char(19968+i%300),'on','kun','','[\"meaning\"]','{}' FROM n;
COMMIT;"
$DICT list >/dev/null
# A database from before: what the accelerator made beyond the indexes of
# lookups taken out again.
lookups="'terms_expression_idx','terms_reading_idx','term_meta_expression_idx','kanji_character_idx'"
extra=$(sqlite3 "$DB" "SELECT group_concat('DROP INDEX ' || name, ';') FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' AND name NOT IN ($lookups)")
[ -z "$extra" ] || sqlite3 "$DB" "$extra"

first=$( { /usr/bin/time -f %e $DICT list >"$TMP/list.json"; } 2>&1 )
/usr/bin/python3 - "$TMP/list.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))["dictionaries"]
assert len(d) == 30 and all(x["terms"] == 100001 and x["metadata"] == 2000 and x["kanji"] == 300 for x in d), d[:2]
PY
size=$(du -m "$DB" | cut -f1)
cp "$DB" "$TMP/full.sqlite3"

hyperfine -N --warmup 2 -m 5 -M 20 --export-json "$TMP/list.times.json" "$DICT list" >/dev/null
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/lookup.times.json" "$DICT lookup w4242" >/dev/null
# Each removal on a fresh copy of the full database.
hyperfine -N -m 5 -M 10 --prepare "cp $TMP/full.sqlite3 $TMP/remove.sqlite3" --export-json "$TMP/remove.times.json" \
    "$ACCEL japanese-dictionary --db $TMP/remove.sqlite3 remove 'Dictionary 17'" >/dev/null

/usr/bin/python3 - "$TMP" "$first" "$size" <<'PY'
import json, sys
tmp, first, size = sys.argv[1], float(sys.argv[2]), sys.argv[3]
median = lambda name: json.load(open(f"{tmp}/{name}.times.json"))["results"][0]["median"]
print(f"japanese-dictionary list, 30 dictionaries of 100,001 terms ({size} MB)  median {median('list')*1e3:9.1f} ms")
print(f"  its first run on a database made before its indexes            {first*1e3:9.0f} ms")
print(f"  remove of one of them                                         median {median('remove')*1e3:9.1f} ms")
print(f"  lookup of one word                                            median {median('lookup')*1e3:9.1f} ms")
PY

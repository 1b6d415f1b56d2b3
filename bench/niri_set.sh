#!/bin/sh
# `niri-config set layout gaps 16` on the sample configuration, with a niri
# that accepts at once (/bin/true), as a ratio to the floor of one change:
# the accelerator's bare start plus one start of that niri. Then the same
# with a 50 MiB file beside the configuration, which every validation
# copies with the rest of the directory.
set -eu
. "$(dirname "$0")/niri_home"
niri_sample
ln -s /bin/true "$TMP/bin/niri"

out=$("$ACCEL" niri-config set layout gaps 16)
case $out in '{"success": true'*) ;; *) echo "set failed: $out" >&2; exit 1 ;; esac

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/small.json" \
    "$ACCEL" "niri validate -c $NIRI_DIR/config.kdl" \
    "$ACCEL niri-config set layout gaps 16" >/dev/null
head -c 52428800 /dev/zero >"$NIRI_DIR/wallpaper.raw"
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/large.json" \
    "$ACCEL niri-config set layout gaps 16" >/dev/null

/usr/bin/python3 - "$TMP/small.json" "$TMP/large.json" <<'PY'
import json, sys
def medians(p):
    return [r["median"] for r in json.load(open(p))["results"]]
bare, niri, small = medians(sys.argv[1])
(large,) = medians(sys.argv[2])
floor = bare + niri
print(f"nexil-accel (usage)                   median {bare*1e6:8.0f} us")
print(f"niri validate (/bin/true)             median {niri*1e6:8.0f} us")
print(f"set layout gaps 16                    median {small*1e6:8.0f} us  ratio to the floor {small/floor:5.2f}")
print(f"set layout gaps 16, 50 MiB beside it  median {large*1e6:8.0f} us  ratio to the floor {large/floor:5.2f}")
PY

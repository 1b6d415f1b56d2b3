#!/bin/sh
# `material-colors --path` end to end on a 3840 x 2160 JPEG (the sample
# photograph enlarged, with sensor-like noise), writing all six palette
# files, as a ratio to djpeg decoding the same file alone; then the
# quantizer's worst case on its own (128 x 128 pixels, every one a
# different colour: bench/celebi_bench.cpp).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
KERNELS="$BUILD/bench/celebi_bench"
PY=/usr/bin/python3
for tool in hyperfine djpeg; do
    command -v "$tool" >/dev/null || { echo "material_path: $tool is not installed" >&2; exit 1; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

"$PY" - "$HERE/../tests/fixtures/wallpapers/ladybird.jpg" "$TMP/4k.jpg" <<'PY'
import sys
import numpy as np
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB").resize((3840, 2400), Image.BICUBIC).crop((0, 120, 3840, 2280))
a = np.asarray(im, dtype=np.float32) + np.random.default_rng(1).normal(0, 6, (2160, 3840, 3)).astype(np.float32)
Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).save(sys.argv[2], quality=90)
PY

OUT="--json-output $TMP/colors.json --palette-output $TMP/palette.json --app-palette-output $TMP/app-palette.json"
OUT="$OUT --terminal-output $TMP/terminal.json --meta-output $TMP/theme-meta.json --scss-output $TMP/material_colors.scss"

hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/runs.json" \
    "djpeg -outfile /dev/null $TMP/4k.jpg" \
    "$ACCEL material-colors --path $TMP/4k.jpg $OUT" \
    "$ACCEL material-colors --path $TMP/4k.jpg --scheme auto $OUT" >/dev/null

if [ -x "$KERNELS" ]; then
    "$KERNELS" --benchmark_filter=Celebi --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
        --benchmark_format=json > "$TMP/kernels.json"
else
    echo '{"benchmarks": []}' > "$TMP/kernels.json"
fi

"$PY" - "$TMP" <<'PY'
import json, sys
d = sys.argv[1]
djpeg, path, auto = [r["median"] for r in json.load(open(d + "/runs.json"))["results"]]
def ms(s): return "%7.1f ms" % (s * 1e3)
print("3840x2160 JPEG, six palette files written")
print("  djpeg, decode alone (process)               median", ms(djpeg))
print("  material-colors --path (process)            median", ms(path), " ratio to djpeg %.2f" % (path / djpeg))
print("  material-colors --path --scheme auto        median", ms(auto), " ratio to djpeg %.2f" % (auto / djpeg))
for b in json.load(open(d + "/kernels.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print("  %-43s median %7.2f ms" % (b["run_name"] + " (in process)", b["real_time"]))
PY

#!/bin/sh
# `material-colors --path` end to end on 3840 x 2160 wallpapers (the
# sample photograph enlarged), writing all six palette files:
#   - a JPEG with sensor-like noise, baseline and progressive, against
#     djpeg decoding the same file alone (wall and cpu = user + sys, medians,
#     their ratios, and the median ratio of the runs made side by side;
#     peak RSS);
#   - three JPEGs of artwork as desktop wallpapers often are (flat colour
#     fields, smooth gradients, a few hard shapes; drawn here, the same
#     pixels every time), each against djpeg: cheap to decode, so the
#     fixed costs weigh most there;
#   - a PNG of the photograph and a noisy one, against a bare libpng
#     simplified decode of the same file to memory (bench/png_decode.c);
# then the quantizer's worst case (128 x 128 pixels, every one a different
# colour) as the whole `__material-probe celebi` process, and in process
# (bench/celebi_bench.cpp). With a second build dir, the baseline JPEG,
# both PNGs and the worst case are also timed there in the same run, for
# the ratios to a previous build.
#   material_path.sh [BUILD] [PREVIOUS_BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
PREVIOUS=${2:-}
[ -z "$PREVIOUS" ] || PREVIOUS=$(cd "$PREVIOUS" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
KERNELS="$BUILD/bench/celebi_bench"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-30}
[ -x /usr/bin/time ] || { echo "material_path: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
for tool in djpeg cc pkg-config; do
    command -v "$tool" >/dev/null || { echo "material_path: $tool is not installed" >&2; exit 1; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# shellcheck disable=SC2046
cc -O2 -o "$TMP/png_decode" "$HERE/png_decode.c" $(pkg-config --cflags --libs libpng)

"$PY" - "$HERE/../tests/fixtures/wallpapers/ladybird.jpg" "$TMP" <<'PY'
import random, sys
import numpy as np
from PIL import Image, ImageDraw
src, d = sys.argv[1], sys.argv[2]
W, H = 3840, 2160
y, x = np.mgrid[0:H, 0:W].astype(np.float32)

def lerp(a, b, t):
    a, b = np.array(a, np.float32), np.array(b, np.float32)
    return a + (b - a) * t[..., None]

# Flat colour fields and a few hard shapes: hills, a sun, a band.
art = Image.new("RGB", (W, H), (38, 50, 72))
g = ImageDraw.Draw(art)
g.rectangle((0, 1400, W, H), fill=(214, 120, 84))
g.polygon([(0, 1500), (900, 700), (1700, 1500)], fill=(64, 84, 112))
g.polygon([(1200, 1500), (2300, 520), (3400, 1500)], fill=(92, 110, 140))
g.ellipse((2900, 250, 3400, 750), fill=(246, 214, 140))
g.rectangle((300, 1750, 3540, 1820), fill=(250, 240, 226))
art.save(d + "/art-flat.jpg", quality=90)
# A smooth diagonal gradient with a disc and a dark band on it.
art = Image.fromarray(np.clip(lerp((20, 24, 82), (236, 92, 132), x / W * 0.6 + y / H * 0.4), 0, 255).astype(np.uint8))
g = ImageDraw.Draw(art)
g.ellipse((1420, 580, 2420, 1580), fill=(255, 200, 110))
g.rectangle((0, 1900, W, 2000), fill=(18, 18, 30))
art.save(d + "/art-gradient.jpg", quality=90)
# A radial glow over a vertical sky gradient, flat hills in front.
glow = lerp((12, 40, 64), (120, 200, 210), np.clip(y / 1500, 0, 1))
glow += lerp((80, 50, 0), (0, 0, 0), np.clip(np.sqrt((x - 2600) ** 2 + (y - 700) ** 2) / 2600, 0, 1))
art = Image.fromarray(np.clip(glow, 0, 255).astype(np.uint8))
g = ImageDraw.Draw(art)
g.polygon([(0, 1600), (1100, 1250), (2300, 1700), (3840, 1350), (3840, 2160), (0, 2160)], fill=(22, 60, 52))
g.polygon([(0, 1900), (1500, 1650), (3840, 1950), (3840, 2160), (0, 2160)], fill=(10, 30, 28))
art.save(d + "/art-glow.jpg", quality=90)
del x, y, glow
im = Image.open(src).convert("RGB").resize((3840, 2400), Image.BICUBIC).crop((0, 120, 3840, 2280))
im.save(d + "/photo.png")
a = np.asarray(im, dtype=np.float32) + np.random.default_rng(1).normal(0, 6, (2160, 3840, 3)).astype(np.float32)
noisy = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
noisy.save(d + "/4k.jpg", quality=90)
noisy.save(d + "/4k-progressive.jpg", quality=90, progressive=True)
noisy.save(d + "/noisy.png")
r = random.Random(5)
seen, out = set(), bytearray()
while len(seen) < 16384:
    w = r.getrandbits(24)
    if w not in seen:
        seen.add(w)
        out += bytes([w >> 16, (w >> 8) & 255, w & 255])
open(d + "/distinct.rgb", "wb").write(bytes(out))
PY

OUT="--json-output $TMP/colors.json --palette-output $TMP/palette.json --app-palette-output $TMP/app-palette.json"
OUT="$OUT --terminal-output $TMP/terminal.json --meta-output $TMP/theme-meta.json --scss-output $TMP/material_colors.scss"

# Wall and cpu time of each run from wait4, the cases in turns; peak RSS
# by GNU time.
cat > "$TMP/cases.txt" <<CASES
jpeg-djpeg	djpeg -outfile /dev/null $TMP/4k.jpg
jpeg	$ACCEL material-colors --path $TMP/4k.jpg $OUT
jpeg-auto	$ACCEL material-colors --path $TMP/4k.jpg --scheme auto $OUT
jpegp-djpeg	djpeg -outfile /dev/null $TMP/4k-progressive.jpg
jpegp	$ACCEL material-colors --path $TMP/4k-progressive.jpg $OUT
flat-djpeg	djpeg -outfile /dev/null $TMP/art-flat.jpg
flat	$ACCEL material-colors --path $TMP/art-flat.jpg $OUT
gradient-djpeg	djpeg -outfile /dev/null $TMP/art-gradient.jpg
gradient	$ACCEL material-colors --path $TMP/art-gradient.jpg $OUT
glow-djpeg	djpeg -outfile /dev/null $TMP/art-glow.jpg
glow	$ACCEL material-colors --path $TMP/art-glow.jpg $OUT
photo-libpng	$TMP/png_decode $TMP/photo.png
photo	$ACCEL material-colors --path $TMP/photo.png $OUT
noisy-libpng	$TMP/png_decode $TMP/noisy.png
noisy	$ACCEL material-colors --path $TMP/noisy.png $OUT
celebi	$ACCEL __material-probe celebi $TMP/distinct.rgb
CASES
if [ -n "$PREVIOUS" ]; then
    {
        printf 'jpeg-previous\t%s\n' "$PREVIOUS/bin/nexil-accel material-colors --path $TMP/4k.jpg $OUT"
        printf 'photo-previous\t%s\n' "$PREVIOUS/bin/nexil-accel material-colors --path $TMP/photo.png $OUT"
        printf 'noisy-previous\t%s\n' "$PREVIOUS/bin/nexil-accel material-colors --path $TMP/noisy.png $OUT"
        printf 'celebi-previous\t%s\n' "$PREVIOUS/bin/nexil-accel __material-probe celebi $TMP/distinct.rgb"
    } >> "$TMP/cases.txt"
fi

if [ -x "$KERNELS" ]; then
    "$KERNELS" --benchmark_filter=Celebi --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
        --benchmark_format=json > "$TMP/kernels.json"
else
    echo '{"benchmarks": []}' > "$TMP/kernels.json"
fi

"$PY" - "$TMP" "$RUNS" <<'PY'
import json, os, statistics, sys, time
d, runs = sys.argv[1], int(sys.argv[2])
cases = [line.rstrip("\n").split("\t") for line in open(d + "/cases.txt")]

def run(argv):
    with open(os.devnull, "wb") as null:
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1)])
        _, status, ru = os.wait4(pid, 0)
    if status != 0:
        sys.exit("material_path: %s failed" % " ".join(argv))
    return ru

# The cases take their turns, one run each, so that a drift of the
# machine's speed falls on every case alike and not on one case's block:
# a ratio is then of runs made side by side.
for _ in range(3):
    for _, cmd in cases:
        run(cmd.split())
wall = {name: [] for name, _ in cases}
cpu = {name: [] for name, _ in cases}
for _ in range(runs):
    for name, cmd in cases:
        start = time.perf_counter()
        ru = run(cmd.split())
        wall[name].append(time.perf_counter() - start)
        cpu[name].append(ru.ru_utime + ru.ru_stime)
walls = {name: statistics.median(w) for name, w in wall.items()}

def peak(cmd):
    # A child spawned from here would count this process's memory in its
    # peak: GNU time, small, starts it instead.
    rss = 0
    for _ in range(3):
        run(["/usr/bin/time", "-f", "%M", "-o", d + "/rss"] + cmd.split())
        rss = max(rss, int(open(d + "/rss").read().split()[-1]))
    return rss

figures = {name: (walls[name], statistics.median(cpu[name]), peak(cmd)) for name, cmd in cases}

def side_by_side(name, base):
    # The same ratios from the runs of one turn (a case and its reference
    # run within milliseconds of each other): the median of those, which a
    # load that comes and goes from turn to turn skews less than it does
    # the medians taken apart.
    return (statistics.median(a / b for a, b in zip(wall[name], wall[base])),
            statistics.median(a / b for a, b in zip(cpu[name], cpu[base])))

def line(label, name, base=None):
    wall, cpu, rss = figures[name]
    text = "  %-40s wall %7.1f ms  cpu %7.1f ms  peak RSS %6.1f MB" % (label, wall * 1e3, cpu * 1e3, rss / 1024)
    if base:
        bw, bc, _ = figures[base]
        text += "  ratio wall %.2f cpu %.2f (side by side %.2f %.2f)" % ((wall / bw, cpu / bc) + side_by_side(name, base))
    print(text)

print("3840x2160 wallpapers, six palette files written (medians of %d runs)" % runs)
line("djpeg, baseline JPEG alone", "jpeg-djpeg")
line("material-colors --path, baseline JPEG", "jpeg", "jpeg-djpeg")
line("  the same with --scheme auto", "jpeg-auto", "jpeg-djpeg")
line("djpeg, progressive JPEG alone", "jpegp-djpeg")
line("material-colors --path, progressive", "jpegp", "jpegp-djpeg")
for art in ("flat", "gradient", "glow"):
    line("djpeg, artwork JPEG (%s) alone" % art, art + "-djpeg")
    line("material-colors --path, artwork (%s)" % art, art, art + "-djpeg")
line("libpng decode, photograph PNG", "photo-libpng")
line("material-colors --path, photograph PNG", "photo", "photo-libpng")
line("libpng decode, noisy PNG", "noisy-libpng")
line("material-colors --path, noisy PNG", "noisy", "noisy-libpng")
if "jpeg-previous" in figures:
    print("the previous build, in the same run")
    line("baseline JPEG", "jpeg-previous", "jpeg-djpeg")
    line("photograph PNG", "photo-previous", "photo-libpng")
    line("noisy PNG", "noisy-previous", "noisy-libpng")
    for name, label in (("jpeg", "baseline JPEG"), ("photo", "photograph PNG"), ("noisy", "noisy PNG")):
        now, before = figures[name], figures[name + "-previous"]
        print("  %-40s wall %.2f cpu %.2f of the previous build" % (label, now[0] / before[0], now[1] / before[1]))
print("quantizer worst case, 128x128 distinct colours")
line("__material-probe celebi (process)", "celebi")
if "celebi-previous" in figures:
    line("  the previous build", "celebi-previous")
    print("  ratio to the previous build: wall %.2f" % (figures["celebi"][0] / figures["celebi-previous"][0]))
for b in json.load(open(d + "/kernels.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print("  %-40s median %7.2f ms" % (b["run_name"] + " (in process)", b["real_time"]))
PY

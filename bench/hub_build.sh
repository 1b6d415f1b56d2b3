#!/bin/sh
# `nexil hub build` of a generated 200-item hub against the floor of
# reading and compressing the same item folders: `tar -czf` of them.
# Median wall times and their ratio.
set -eu
. "$(dirname "$0")/hub_home"
HUB="$TMP/hub"

/usr/bin/python3 - "$HUB" <<'PY'
import json, os, random, struct, sys
root = sys.argv[1]
rng = random.Random(5)
os.makedirs(os.path.join(root, "schema"))
open(os.path.join(root, "schema/hub.schema.json"), "w").write("{}")
png = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR" + struct.pack(">II", 1280, 800) + b"\x08\x02\0\0\0"
words = ["clock", "panel", "weather", "music", "quiet", "glass", "night", "battery", "dock"]
for i in range(200):
    iid = f"item-{i:03d}"
    d = os.path.join(root, "widgets", iid)
    os.makedirs(os.path.join(d, "lib"))
    json.dump({"version": "1.0.0", "summary": "A generated item for the bench", "authors": ["tarn"],
               "license": "MIT", "preview": "preview.png"}, open(os.path.join(d, "hub.json"), "w"))
    json.dump({"name": f"Item {i}", "version": "1.0.0"}, open(os.path.join(d, "widget.json"), "w"))
    open(os.path.join(d, "README.md"), "w").write("# item\n")
    open(os.path.join(d, "preview.png"), "wb").write(png)
    pascal = "".join(p.capitalize() for p in iid.split("-"))
    open(os.path.join(d, pascal + ".qml"), "w").write(f'Item {{ property string configEntryName: "custom.{iid}" }}\n')
    for k in range(20):
        lines = [f"    property string {rng.choice(words)}{n}: \"{i} {k} {n}\"" for n in range(60)]
        open(os.path.join(d, "lib", f"Part{k}.qml"), "w").write("Item {\n" + "\n".join(lines) + "\n}\n")
PY

( cd "$HUB" && "$NEXIL" hub build --out "$TMP/site" >/dev/null ) || { echo "the generated hub does not build" >&2; exit 1; }
hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/build.json" "sh -c 'cd $HUB && exec $NEXIL hub build --out $TMP/site'" >/dev/null
hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/tar.json" "tar -czf $TMP/all.tar.gz -C $HUB widgets" >/dev/null

/usr/bin/python3 - "$TMP/build.json" "$TMP/tar.json" <<'PY'
import json, sys
build, tar = [json.load(open(p))["results"][0]["median"] for p in sys.argv[1:3]]
print(f"{'tar -czf (200 items)':40s} median {tar*1e3:8.2f} ms")
print(f"{'nexil hub build (200 items)':40s} median {build*1e3:8.2f} ms  ratio {build/tar:7.1f}")
PY

#!/bin/sh
# `nexil hub list` on a warm cache: one source whose cached index is just
# under the 2 MiB an index may have (about 3,000 items), read, merged and
# set against a registry of a few hundred installed items under the hub
# lock, then listed. Its median wall time as a ratio to `nexil cli
# version`, the cost of starting nexil at all.
set -eu
. "$(dirname "$0")/hub_home"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME/nexil/hub" "$TMP/hub"
export NEXIL_HUB_SOURCES="$TMP/hub"

# The index, and every tenth widget installed: its record and its folder.
/usr/bin/python3 - "$TMP/hub/index.json" "$XDG_STATE_HOME/nexil/hub/installed.json" \
    "$XDG_CONFIG_HOME/nexil/widgets" "$TMP/hub" <<'PY'
import json, os, random, sys
index_path, registry_path, widgets, source = sys.argv[1:5]
rng = random.Random(11)
vocabulary = ["panel", "clock", "colour", "weather", "quiet", "dock", "music", "glass",
              "night", "battery", "network", "compact", "launcher", "notes", "calendar"]
words = lambda n: " ".join(rng.choice(vocabulary) for _ in range(n))
kinds = ["widget", "theme", "webapp", "nexil-theme"]
limit = 2 * 1024 * 1024
items, size = [], 200
records = {}
i = 0
while True:
    kind = kinds[i % len(kinds)]
    iid = f"item-{i:04d}"
    version = f"{1 + rng.randrange(4)}.{rng.randrange(20)}.0"
    e = {"id": iid, "kind": kind, "version": version, "name": words(2), "summary": words(8),
         "description": words(30), "package": f"packages/{iid}-{version}.tar.gz",
         "preview": f"previews/{iid}.png", "sha256": "0123456789abcdef"[i % 16] * 64,
         "authors": [words(2)], "tags": [words(1), words(1)], "permissions": ["network"],
         "hosts": ["api.example.org"], "size": 10000 + rng.randrange(90000),
         "changes": [{"version": version, "notes": words(6)}]}
    if kind == "webapp":
        e["url"] = f"https://{iid}.example.org/"
    grow = len(json.dumps(e, separators=(",", ":"))) + 1
    if size + grow > limit:
        break
    size += grow
    items.append(e)
    if kind == "widget" and i % 10 == 0:
        os.makedirs(os.path.join(widgets, iid), exist_ok=True)
        records[iid] = {"kind": "widget", "version": "1.0.0", "sha256": "a" * 64, "source": source,
                        "name": e["name"], "path": os.path.join(widgets, iid),
                        "installed": "2026-01-02T03:04:05Z"}
    i += 1
doc = {"schema": 1, "name": "Bench hub", "items": items}
with open(index_path, "w") as f:
    json.dump(doc, f, separators=(",", ":"))
with open(registry_path, "w") as f:
    json.dump({"items": records, "schema": 1}, f, indent=1, sort_keys=True)
    f.write("\n")
print(f"index: {os.path.getsize(index_path)} bytes, {len(items)} items, {len(records)} installed")
PY

"$NEXIL" hub sync | grep -q ' items, fetched ' || { echo "nexil hub sync did not read the index" >&2; exit 1; }
LISTED=$("$NEXIL" hub list | wc -l)
[ "$LISTED" -gt 2500 ] || { echo "nexil hub list gave $LISTED lines" >&2; exit 1; }

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/version.json" "$NEXIL cli version" >/dev/null
hyperfine -N --warmup 5 --runs 50 --export-json "$TMP/list.json" "$NEXIL hub list" >/dev/null

/usr/bin/python3 - "$TMP/version.json" "$TMP/list.json" "$LISTED" <<'PY'
import json, sys
version, listing = [json.load(open(p))["results"][0]["median"] for p in sys.argv[1:3]]
print(f"{'nexil cli version':40s} median {version*1e3:8.2f} ms")
print(f"{'nexil hub list (warm, ' + sys.argv[3] + ' items)':40s} median {listing*1e3:8.2f} ms"
      f"  ratio {listing/version:7.1f}")
PY

#!/bin/sh
# `nexil hub validate` of a generated 200-item hub (widgets, themes,
# components and webapps, 20 script files each), against the floor of
# reading its files and matching them once: `grep -rcE` of the seventeen
# refused patterns (their POSIX forms) over the same folders. Median wall
# times and their ratio.
set -eu
. "$(dirname "$0")/hub_home"
HUB="$TMP/hub"

/usr/bin/python3 - "$HUB" <<'PY'
import json, os, random, struct, sys
root = sys.argv[1]
rng = random.Random(7)
os.makedirs(os.path.join(root, "schema"))
open(os.path.join(root, "schema/hub.schema.json"), "w").write("{}")
png = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR" + struct.pack(">II", 1280, 800) + b"\x08\x02\0\0\0"
words = ["clock", "panel", "weather", "music", "quiet", "glass", "night", "battery", "dock"]
def code(i, k):
    lines = [f"import QtQuick", f"Item {{", f"    id: root{k}"]
    for n in range(60):
        w = rng.choice(words)
        lines.append(f"    property string {w}{n}: \"{w} {i} {k} {n}\"")
        if n % 7 == 0:
            lines.append(f"    function {w}Step{n}(x) {{ return x * {n} + {k}; }}")
    lines.append("}")
    return "\n".join(lines) + "\n"
kinds = [("widgets", "widget.json"), ("components", "plugin.json"), ("webapps", "manifest.json"), ("themes", "theme.json")]
for i in range(200):
    folder, native = kinds[i % 4]
    iid = f"item-{i:03d}"
    d = os.path.join(root, folder, iid)
    os.makedirs(d)
    hub = {"version": "1.0.0", "summary": "A generated item for the bench", "authors": ["tarn"],
           "license": "MIT", "preview": "preview.png"}
    manifest = {"id": iid, "name": f"Item {i}", "version": "1.0.0"}
    if folder == "components":
        hub["provides"] = f"modules/{iid}"
    if folder == "webapps":
        manifest["url"] = f"https://{iid}.example.org/"
    if folder == "themes":
        del hub["preview"]
        manifest = {"name": f"Item {i}", "darkmode": True}
        for c in ["m3background", "m3onBackground", "m3surface", "m3onSurface", "m3surfaceVariant",
                  "m3onSurfaceVariant", "m3surfaceContainerLowest", "m3surfaceContainerLow", "m3surfaceContainer",
                  "m3surfaceContainerHigh", "m3surfaceContainerHighest", "m3outline", "m3outlineVariant",
                  "m3primary", "m3onPrimary", "m3primaryContainer", "m3onPrimaryContainer", "m3secondary",
                  "m3onSecondary", "m3secondaryContainer", "m3onSecondaryContainer", "m3tertiary", "m3onTertiary",
                  "m3tertiaryContainer", "m3onTertiaryContainer", "m3error", "m3onError", "m3errorContainer",
                  "m3onErrorContainer"]:
            manifest[c] = "#%06x" % rng.randrange(1 << 24)
    json.dump(hub, open(os.path.join(d, "hub.json"), "w"))
    json.dump(manifest, open(os.path.join(d, native), "w"))
    open(os.path.join(d, "README.md"), "w").write("# item\n")
    if folder != "themes":
        open(os.path.join(d, "preview.png"), "wb").write(png)
    os.makedirs(os.path.join(d, "lib"))
    for k in range(20):
        name = f"Part{k}.qml" if folder != "components" else os.path.join("lib", f"part{k}.js")
        open(os.path.join(d, name), "w").write(code(i, k))
    if folder == "widgets":
        open(os.path.join(d, f"Item{i:03d}.qml".replace(f"Item{i:03d}", "".join(p.capitalize() for p in iid.split("-")))), "w").write(
            f'Item {{ property string configEntryName: "custom.{iid}" }}\n')
PY

( cd "$HUB" && "$NEXIL" hub validate >/dev/null 2>&1 ) || { echo "the generated hub does not validate" >&2; ( cd "$HUB" && "$NEXIL" hub validate 2>&1 | tail -5 ) >&2; exit 1; }

# The refused patterns in grep's extended syntax (the Perl-only parts
# dropped): one read of every file, each pattern matched over it.
cat > "$TMP/patterns" <<'EOF2'
(curl|wget)[^|]*\|[[:space:]]*(ba|z|fi)?sh
eval[[:space:]]*\(|new[[:space:]]+Function[[:space:]]*\(
Qt\.createQmlObject[[:space:]]*\(
(source|url)[[:space:]]*:[[:space:]]*["']https?://[^"']*\.(qml|js)["']
atob[[:space:]]*\(|base64[[:space:]]+(-d|--decode)|b64decode[[:space:]]*\(
String\.fromCharCode[[:space:]]*\(([0-9]+[[:space:]]*,[[:space:]]*){7,}
\.ssh/|\.gnupg|id_(rsa|ed25519|ecdsa)|\.local/share/keyrings|secret-tool[[:space:]]+lookup
cookies\.sqlite|logins\.json|key4\.db|cert9\.db|--cookies-from-browser
\.config/gh/hosts\.yml|\.git-credentials|\.netrc|\.aws/credentials|/etc/shadow
(sudo|pkexec|doas)[[:space:]]|su[[:space:]]+-|chmod[[:space:]]+(u\+s|g\+s|\+s)
\.config/autostart|systemctl[[:space:]]+(--user[[:space:]]+)?(enable|link)|crontab
discord(app)?\.com/api/webhooks|api\.telegram\.org/bot|pastebin\.com/|webhook\.site
xmrig|stratum\+tcp|cryptonight|minerd|nicehash|coinhive
mkfs\.|dd[[:space:]]+.*of=/dev/
/dev/input/|evtest|libinput[[:space:]]+debug-events|showkey
(nc|ncat|netcat|socat)[[:space:]]+-[a-z]*e|/dev/tcp/
["'][A-Za-z0-9+/]{240,}={0,2}["']
EOF2

hyperfine -N --warmup 2 --runs 15 --export-json "$TMP/validate.json" "sh -c 'cd $HUB && exec $NEXIL hub validate'" >/dev/null
hyperfine -N --warmup 2 --runs 15 --export-json "$TMP/grep.json" \
    "sh -c 'grep -rcE -f $TMP/patterns $HUB/widgets $HUB/components $HUB/webapps $HUB/themes >/dev/null; true'" >/dev/null

/usr/bin/python3 - "$TMP/validate.json" "$TMP/grep.json" <<'PY'
import json, sys
validate, grep = [json.load(open(p))["results"][0]["median"] for p in sys.argv[1:3]]
print(f"{'grep -rcE (17 patterns, 200 items)':40s} median {grep*1e3:8.2f} ms")
print(f"{'nexil hub validate (200 items)':40s} median {validate*1e3:8.2f} ms  ratio {validate/grep:7.1f}")
PY

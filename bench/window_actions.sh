#!/bin/sh
# The two window actions bound to keys: `nexil terminal -e htop` becoming a
# fake terminal that exits at once, against running that terminal
# directly; and `nexil close-window` on niri with the fake shell runtime
# answering `closeConfirm`, against the fake `niri msg -j focused-window`
# alone. Both as ratios.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
. "$(dirname "$0")/lib/overview_shell.sh"

# Only the fakes and the system's own programs; no terminal but the fake.
mkdir -p "$TMP/bin"
export PATH="$TMP/bin:/usr/bin:/bin"
cp /bin/true "$TMP/bin/kitty"
cat > "$TMP/bin/niri" <<SH
#!/bin/sh
[ "\$2" = action ] && echo "\$*" >> "$TMP/niri-actions"
echo '{"id":12,"app_id":"foot","title":"htop"}'
SH
chmod +x "$TMP/bin/niri"

"$NEXIL" terminal -e htop || { echo "nexil terminal did not become the fake terminal" >&2; exit 1; }
"$NEXIL" close-window || { echo "nexil close-window failed" >&2; exit 1; }
[ ! -e "$TMP/niri-actions" ] || { echo "close-window closed through niri, not through the shell" >&2; exit 1; }
cat "$TMP"/script/calls/*/argv | tr '\0' ' ' | grep -q "call closeConfirm triggerWindow 12 foot" ||
    { echo "the shell was not asked to close window 12" >&2; exit 1; }

hyperfine -N --warmup 20 --runs 500 --export-json "$TMP/terminal.json" \
    "$TMP/bin/kitty -e htop" "$NEXIL terminal -e htop" >/dev/null
hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/close.json" \
    "$TMP/bin/niri msg -j focused-window" "$NEXIL close-window" >/dev/null

/usr/bin/python3 - "$TMP/terminal.json" "$TMP/close.json" <<'PY'
import json, sys
def medians(p):
    return [r["median"] for r in json.load(open(p))["results"]]
kitty, terminal = medians(sys.argv[1])
niri, close = medians(sys.argv[2])
print(f"{'fake terminal alone':44s} median {kitty*1e6:8.0f} us")
print(f"{'nexil terminal -e htop':44s} median {terminal*1e6:8.0f} us  ratio {terminal/kitty:6.2f}")
print(f"{'fake niri msg -j focused-window alone':44s} median {niri*1e6:8.0f} us")
print(f"{'nexil close-window (niri, shell answering)':44s} median {close*1e6:8.0f} us  ratio {close/niri:6.2f}")
PY

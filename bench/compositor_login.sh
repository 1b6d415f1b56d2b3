#!/bin/sh
# `nexil __compositor-login` in a Hyprland session whose configuration is
# already current (every login waits on this): the install finds nothing
# to write, the colours run the accelerator's target, the binds are read
# through the accelerator's `niri-config get-binds` and found unchanged,
# and nothing is reloaded. As a ratio to `nexil cli version`, with the
# accelerator's `get-binds` run timed on its own beside it, so that the
# login's own share shows.
set -eu
. "$(dirname "$0")/niri_home"
NEXIL="$BUILD/bin/nexil"
PAYLOAD="$TMP/payload"

# The shell's Hyprland defaults: a main file and 20 drop-ins.
mkdir -p "$PAYLOAD/defaults/hyprland/config.d" "$PAYLOAD/defaults/colors/targets"
printf -- '-- nexil \342\200\224 Hyprland configuration\nrequire("config.d")\n' \
    > "$PAYLOAD/defaults/hyprland/hyprland.lua"
i=10
while [ $i -lt 30 ]; do
    printf 'hl.config({ general = { gaps_in = %d } })\n' $i > "$PAYLOAD/defaults/hyprland/config.d/$i-part.lua"
    i=$((i + 1))
done
printf -- '-- yours\n' > "$PAYLOAD/defaults/hyprland/config.d/90-user-extra.lua"
printf '{"id":"hyprland"}\n' > "$PAYLOAD/defaults/colors/targets/hyprland.json"
# The shipped niri binds, and the user's niri configuration with them.
cp -R "$HERE/../tests/fixtures/niri-sync/payload/defaults/niri" "$PAYLOAD/defaults/niri"
niri_sample

# Hyprland's reload, which a current login must not call.
cat > "$TMP/bin/hyprctl" <<EOF
#!/bin/sh
echo "\$*" >> "$TMP/hyprctl-calls"
EOF
chmod +x "$TMP/bin/hyprctl"

export XDG_CURRENT_DESKTOP=Hyprland HYPRLAND_INSTANCE_SIGNATURE=bench NEXIL_ACCEL="$ACCEL"
unset DOTS_CORE_CONFDIR
"$NEXIL" __compositor-login "$PAYLOAD"
[ -f "$XDG_CONFIG_HOME/hypr/config.d/60-from-niri.lua" ] || { echo "the first login wrote no binds" >&2; exit 1; }
rm -f "$TMP/hyprctl-calls"
"$NEXIL" __compositor-login "$PAYLOAD"
[ ! -e "$TMP/hyprctl-calls" ] || { echo "a current login reloaded Hyprland" >&2; exit 1; }

hyperfine -N --warmup 5 --runs 50 --export-json "$TMP/login.json" \
    "$NEXIL cli version" "$ACCEL niri-config get-binds" "$NEXIL __compositor-login $PAYLOAD" >/dev/null
[ ! -e "$TMP/hyprctl-calls" ] || { echo "a current login reloaded Hyprland" >&2; exit 1; }

/usr/bin/python3 - "$TMP/login.json" <<'PY'
import json, sys
version, binds, login = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil cli version                      median {version*1e3:7.2f} ms")
print(f"__compositor-login, current Hyprland   median {login*1e3:7.2f} ms  ratio to cli version {login/version:5.2f}")
print(f"  of which nexil-accel get-binds       median {binds*1e3:7.2f} ms  login without it {(login-binds)*1e3:7.2f} ms"
      f"  ratio {(login-binds)/version:5.2f}")
PY

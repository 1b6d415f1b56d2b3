#!/bin/sh
# `nexil __record --probe-capabilities` (the settings page asks for it)
# with fakes of gpu-screen-recorder and pactl that answer at once, as a
# ratio to the same four fakes run in turn by sh.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/bin" "$TMP/home"
cat > "$TMP/bin/gpu-screen-recorder" <<'SH'
#!/bin/sh
case "$1" in
--info) printf 'section=video_codecs\nh264\nhevc\nsection=capture_options\nDP-1|1920x1080\nregion\n';;
--list-audio-devices) printf 'SINK.monitor|Monitor\nMIC|Microphone\n';;
esac
SH
printf '#!/bin/sh\necho SINK\n' > "$TMP/bin/pactl"
chmod +x "$TMP/bin/gpu-screen-recorder" "$TMP/bin/pactl"
cat > "$TMP/four.sh" <<SH
"$TMP/bin/gpu-screen-recorder" --info >/dev/null
"$TMP/bin/pactl" get-default-sink >/dev/null
"$TMP/bin/pactl" get-default-source >/dev/null
"$TMP/bin/gpu-screen-recorder" --list-audio-devices >/dev/null
SH
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" PATH="$TMP/bin:/usr/bin:/bin"
"$NEXIL" __record --probe-capabilities >/dev/null
hyperfine -N --warmup 10 --runs 200 --export-json "$TMP/probe.json" \
    "/bin/sh $TMP/four.sh" "$NEXIL __record --probe-capabilities" >/dev/null
/usr/bin/python3 - "$TMP/probe.json" <<'PY'
import json, sys
four, probe = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"four fakes by sh          median {four*1e6:8.0f} us")
print(f"__record --probe-capabilities median {probe*1e6:8.0f} us  ratio {probe/four:5.2f}")
PY

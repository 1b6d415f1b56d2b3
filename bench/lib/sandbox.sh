# Sourced by the benchmarks: a throw-away directory $TMP, removed on exit
# together with the fake shell runtime when one was started ($QS_PID), and
# a HOME with its XDG directories inside it, so that no benchmark reads or
# writes the user's own.
TMP=$(mktemp -d)
QS_PID=""
cleanup() {
    [ -n "$QS_PID" ] && kill "$QS_PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

export HOME="$TMP/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$TMP/run"

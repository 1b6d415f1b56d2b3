#!/bin/sh
# `nexil-accel innertube detect-browsers`, which the sign-in page runs each
# time it opens, over a home that holds all twelve browsers' profiles (each
# at the last place its table names, so every earlier place is looked at
# first) and a fake xdg-settings that answers at once; as a ratio to
# `timeout 5s xdg-settings get default-web-browser` alone: the file checks
# must cost little beside the one child.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

mkdir -p "$TMP/bin"
printf '#!/bin/sh\necho firefox.desktop\n' > "$TMP/bin/xdg-settings"
chmod +x "$TMP/bin/xdg-settings"
export PATH="$TMP/bin:$PATH"

firefox_family() {  # the profile folder's root
    mkdir -p "$HOME/$1/abcd.default-release"
    printf '[Install4F96D1932A9F858E]\nDefault=abcd.default-release\n\n[Profile0]\nName=default\nIsRelative=1\nPath=abcd.default-release\nDefault=1\n' > "$HOME/$1/profiles.ini"
    : > "$HOME/$1/abcd.default-release/cookies.sqlite"
}
chromium_family() {
    mkdir -p "$HOME/$1/Default/Network"
    printf '{"profile":{"last_used":"Default"}}' > "$HOME/$1/Local State"
    : > "$HOME/$1/Default/Network/Cookies"
}
firefox_family .var/app/app.zen_browser.zen/.zen
firefox_family .var/app/io.gitlab.librewolf-community/.librewolf
firefox_family .var/app/one.ablaze.floorp/.floorp
firefox_family .waterfox
firefox_family .var/app/org.mozilla.firefox/config/mozilla/firefox
chromium_family .var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser
chromium_family .var/app/com.google.Chrome/config/google-chrome
chromium_family .var/app/org.chromium.Chromium/config/chromium
chromium_family .var/app/com.vivaldi.Vivaldi/config/vivaldi
chromium_family .var/app/com.microsoft.Edge/config/microsoft-edge
chromium_family .var/app/com.opera.Opera/config/opera
chromium_family .config/thorium

found=$("$ACCEL" innertube detect-browsers)
case "$found" in
    *thorium*'"default":"firefox"'*) ;;
    *) echo "detect_browsers: the twelve profiles were not all found: $found" >&2; exit 1 ;;
esac

hyperfine -N --warmup 10 --runs 200 --export-json "$TMP/times.json" \
    "timeout 5s xdg-settings get default-web-browser" \
    "$ACCEL innertube detect-browsers" >/dev/null
/usr/bin/python3 - "$TMP/times.json" <<'PY'
import json, sys
child, detect = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print("detect-browsers over twelve profiles: %.2f ms, the xdg-settings child alone %.2f ms, ratio %.2f"
      % (detect * 1e3, child * 1e3, detect / child))
PY

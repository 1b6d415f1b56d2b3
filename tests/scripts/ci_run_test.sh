#!/bin/sh
# .ci/run as root, called at umask 022, in a checkout below a private
# directory and a path with a space: <0700 dir>/ci x/main. Its make and
# its suite are stand-ins: the Makefile's test rule records the root
# pass's umask and has another uid read the tree; the suite is one ctest
# test that passes only unprivileged under umask 077. Whatever way the
# run ends (passed, stopped by SIGTERM to its process group during the
# unprivileged pass, or an unprivileged pass that finds no tests), every
# directory above the tree has exactly its earlier mode afterwards and
# Testing/ is root's again; after a SIGKILL that no trap sees, the next
# run puts that right first. A run reached through a link walks the real
# path, and a recorded directory replaced by a link during the run has
# no mode put through that link.
set -eu
SRC="$1"
if [ "$(id -u)" != 0 ]; then
    echo "skipped: .ci/run's second pass needs root (it makes a user and runs the suite as that user)"
    exit 77
fi
umask 022
PRIVATE=$(mktemp -d)
trap 'rm -rf "$PRIVATE" "$PRIVATE.moved" "$PRIVATE.target" "$PRIVATE.link"' EXIT
TOP="$PRIVATE/ci x/main"
OUT="$PRIVATE/out"
mkdir -p "$TOP/.ci" "$TOP/scripts" "$OUT"
# The "ci x" directory lets others search it, below one that does not: a
# mode the run must leave alone.
chmod 0700 "$PRIVATE"
chmod 0755 "$PRIVATE/ci x"
chmod 0751 "$TOP"
cp "$SRC/.ci/run" "$TOP/.ci/run"
printf '#!/bin/sh\numask > "%s/deps-umask"\n' "$OUT" >"$TOP/scripts/install-deps"
chmod 0755 "$TOP/.ci/run" "$TOP/scripts/install-deps"
echo probe >"$TOP/probe"
# The root pass: its umask, and another uid that must read the tree, as
# the suite's tests that run a built program as another user do.
cat >"$TOP/Makefile" <<EOF
test:
	umask > "$OUT/root-umask"
	setpriv --reuid=65534 --regid=65534 --clear-groups cat "\$(CURDIR)/probe" > "$OUT/other-uid-read"
	umask 022 && mkdir -p build/test && cp suite.cmake build/test/CTestTestfile.cmake
EOF

modes() { stat -c '%a %n' "$PRIVATE" "$PRIVATE/ci x" "$TOP"; }
BEFORE=$(modes)
fail() { echo "FAIL ($CASE): $*"; exit 1; }

# After any end of the run: the modes as they were, Testing/ root's.
check_restored() {
    [ "$(modes)" = "$BEFORE" ] || fail "modes changed: $(modes), were $BEFORE"
    if [ -d "$TOP/build/test/Testing" ]; then
        left=$(find "$TOP/build/test/Testing" ! -uid 0 -o ! -gid 0)
        [ -z "$left" ] || fail "not root's after the run: $left"
    fi
}

suite() {
    if [ -z "$1" ]; then
        : >"$TOP/suite.cmake"
    else
        printf 'add_test(probe "/bin/sh" "-c" "%s")\n' "$1" >"$TOP/suite.cmake"
    fi
    rm -rf "$TOP/build" "$OUT"/*
    chmod 0777 "$OUT"
}

UNPRIV='[ \"$(umask)\" = 0077 ] && [ \"$(id -u)\" != 0 ] && touch '"$OUT"'/unprivileged'

CASE="a passing run"
suite "$UNPRIV"
out=$(cd / && "$TOP/.ci/run" 2>&1) || fail "exit $?: $out"
[ "$(cat "$OUT/root-umask")" = 0077 ] || fail "root pass under umask $(cat "$OUT/root-umask")"
[ "$(cat "$OUT/other-uid-read")" = probe ] || fail "the other uid did not read the tree"
[ "$(cat "$OUT/deps-umask")" = 0022 ] || fail "packages installed under umask $(cat "$OUT/deps-umask")"
[ -e "$OUT/unprivileged" ] || fail "the unprivileged pass did not run its test under umask 077: $out"
check_restored

# Starts .ci/run in a process group of its own and waits for its
# unprivileged pass to start; $pid is the group.
start_held() {
    suite "touch $OUT/started; sleep 60"
    setsid "$TOP/.ci/run" >"$PRIVATE/log" 2>&1 &
    pid=$!
    i=0
    while [ ! -e "$OUT/started" ]; do
        i=$((i + 1))
        [ "$i" -lt 600 ] || { kill -KILL "-$pid"; fail "the unprivileged pass never started: $(cat "$PRIVATE/log")"; }
        sleep 0.1
    done
}

CASE="stopped by SIGTERM during the unprivileged pass"
start_held
kill -TERM "-$pid"
status=0
wait "$pid" || status=$?
[ "$status" != 0 ] || fail "a stopped run passed"
check_restored

CASE="an unprivileged pass that finds no tests"
suite ""
if out=$("$TOP/.ci/run" 2>&1); then fail "passed with no tests: $out"; fi
echo "$out" | grep -q "No tests were found" || fail "not for want of tests: $out"
check_restored

CASE="reached through a link"
suite "$UNPRIV"
# The link outside the private directory: the logical path never enters it.
ln -s "$TOP" "$PRIVATE.link"
out=$(cd "$PRIVATE.link" && ./.ci/run 2>&1) || fail "exit $?: $out"
[ -e "$OUT/unprivileged" ] || fail "the unprivileged pass did not run its test: $out"
check_restored
rm "$PRIVATE.link"

CASE="a run after one killed by SIGKILL"
start_held
kill -KILL "-$pid"
wait "$pid" || :
[ "$(modes)" != "$BEFORE" ] || fail "the killed run had opened nothing"
suite "$UNPRIV"
out=$("$TOP/.ci/run" 2>&1) || fail "exit $?: $out"
check_restored

CASE="a recorded directory replaced by a link during the run"
TARGET="$PRIVATE.target"
echo target >"$TARGET"
chmod 0644 "$TARGET"
start_held
mv "$PRIVATE" "$PRIVATE.moved"
ln -s "$TARGET" "$PRIVATE"
kill -TERM "-$pid"
status=0
wait "$pid" || status=$?
[ "$(stat -c %a "$TARGET")" = 644 ] || fail "the link's target got mode $(stat -c %a "$TARGET")"
grep -qxF ".ci/run: could not put back mode 700 of $PRIVATE" "$PRIVATE.moved/log" ||
    fail "not named: $(cat "$PRIVATE.moved/log")"
rm "$PRIVATE" "$TARGET"
mv "$PRIVATE.moved" "$PRIVATE"
# Back at its name, the directory gets its mode from the next run.
suite "$UNPRIV"
out=$("$TOP/.ci/run" 2>&1) || fail "exit $?: $out"
check_restored

echo ".ci/run: ok"

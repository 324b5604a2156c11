#!/usr/bin/env bash
# Installs what the tests need, builds everything (the test plugins included) and
# runs the whole suite. Arguments are passed on to ctest (e.g. -L engine).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
BUILD="$ROOT/build/test"
configure_and_build "$BUILD" RelWithDebInfo

# Tests that open windows need a display; give them a private Xvfb.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    Xvfb :98 -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:98
fi
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT

cd "$BUILD"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@" || status=$?

# Further checks that need builds of their own (sanitizers, fuzzers) live in
# scripts/test.d/, one file each; they run only for the whole suite.
if [ $# -eq 0 ]; then
    for step in "$ROOT"/scripts/test.d/*.sh; do
        [ -e "$step" ] || continue
        echo
        echo "== $(basename "$step" .sh)"
        ( cd "$ROOT" && ROOT="$ROOT" BUILD="$BUILD" bash -e "$step" ) || { echo "FAILED: $(basename "$step")"; status=1; }
    done
fi
echo
ccache --show-stats 2>/dev/null | grep -iE "hit|miss" | head -3 || true
exit $status

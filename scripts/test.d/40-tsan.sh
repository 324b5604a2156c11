# The concurrency tests of the engine, the controller and the console link under
# ThreadSanitizer, in a build of their own (-DTENVORA_SANITIZE_THREAD=ON: our code,
# JUCE and the test plugins all instrumented).
#
# Which tests: every test whose suite name ends in "Concurrency", picked by the gtest
# filter "*Concurrency.*" (so parameterised suites such as Passes/StripWorkersConcurrency
# count too). A new concurrency test joins by being named that way. Other test programs
# join by being added to TSAN_PROGRAMS.
#
# Suppressions: only for reports whose frames lie inside JUCE or the test plugins' own
# code, in scripts/tsan-suppressions.txt with the reason beside each entry; a report
# inside our code fails the step.
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"   # sets ROOT

TSAN_BUILD="${TSAN_BUILD:-$ROOT/build/tsan}"   # override to keep parallel runs apart
TSAN_PROGRAMS=(${TSAN_PROGRAMS:-tests_engine tests_controller tests_consolelink})
FILTER='*Concurrency.*'

build_log="$(mktemp)"
if ! configure_and_build "$TSAN_BUILD" RelWithDebInfo -DTENVORA_SANITIZE_THREAD=ON -DTENVORA_BUILD_BENCH=OFF \
    -- "${TSAN_PROGRAMS[@]}" tenvora_test_plugins >"$build_log" 2>&1; then
    echo "ThreadSanitizer build FAILED:"; grep -E "error|FAILED" "$build_log" | head -20
    rm -f "$build_log"; exit 1
fi
rm -f "$build_log"

suppressions="$ROOT/scripts/tsan-suppressions.txt"
options="halt_on_error=0 second_deadlock_stack=1 exitcode=66"
[ -f "$suppressions" ] && options="$options suppressions=$suppressions"

status=0
for program in "${TSAN_PROGRAMS[@]}"; do
    binary="$(find "$TSAN_BUILD/tests" -type f -name "$program" -perm -u+x | head -1)"
    [ -n "$binary" ] || { echo "$program: not built"; status=1; continue; }
    log="$(mktemp)"
    # One test at a time with the message loop of the test main, as in the main suite.
    if TSAN_OPTIONS="$options" "$binary" --gtest_filter="$FILTER" >"$log" 2>&1 \
        && ! grep -q "WARNING: ThreadSanitizer" "$log"; then
        echo "$program: $(grep -E '^\[  PASSED  \]' "$log" | sed -e 's/\[  PASSED  \] //' -e 's/\.$//') passed under ThreadSanitizer, no report"
    else
        echo "$program FAILED under ThreadSanitizer:"
        grep -E "WARNING: ThreadSanitizer|^\[  FAILED  \]|SUMMARY" "$log" | sort | uniq -c | head -20
        grep -A30 -m3 "WARNING: ThreadSanitizer" "$log" | head -120
        status=1
    fi
    rm -f "$log"
done
exit $status

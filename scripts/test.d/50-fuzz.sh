# Runs every libFuzzer target for a bounded number of inputs on its seed corpus
# (tests/fuzz/corpus/<name>/), so a crash in a parser fails the test command.
# A longer run of one target (new inputs go to the first folder, the seeds stay as they are):
#   mkdir -p /tmp/fuzz-work && build/fuzz/tests/fuzz/fuzz_<name> -max_total_time=600 -jobs=4 /tmp/fuzz-work tests/fuzz/corpus/<name>
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
shopt -s nullglob
fuzzers=("$ROOT"/tests/fuzz/*.cpp)
[ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

FUZZ_BUILD="${FUZZ_BUILD:-$ROOT/build/fuzz}"   # override to keep parallel runs apart
build_log="$(mktemp)"
if ! configure_and_build "$FUZZ_BUILD" RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTENVORA_BUILD_FUZZERS=ON -DTENVORA_BUILD_BENCH=OFF >"$build_log" 2>&1; then
    echo "fuzz build (clang-14, ASan) FAILED:"; grep -E "error|FAILED" "$build_log" | head -20
    rm -f "$build_log"; exit 1
fi
rm -f "$build_log"

runs="${TENVORA_FUZZ_RUNS:-20000}"
status=0
for source in "${fuzzers[@]}"; do
    name="$(basename "$source" .cpp)"
    corpus="$ROOT/tests/fuzz/corpus/$name"
    work="$(mktemp -d)"
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    if "$FUZZ_BUILD/tests/fuzz/fuzz_$name" -runs="$runs" -rss_limit_mb=4096 "$work" >"$work.log" 2>&1; then
        echo "fuzz_$name: $runs inputs, no crash"
    else
        echo "fuzz_$name FAILED:"; tail -40 "$work.log"; status=1
    fi
    rm -rf "$work" "$work.log"
done
exit $status

#!/bin/sh
# Builds the fuzz targets with clang (build-fuzz) and runs every one for a
# bounded time, all at once: fuzz.sh [SECONDS [cmake options...]] (default
# 20 s each), each with its -max_len (tests/fuzz/CMakeLists.txt). New inputs
# go to build-fuzz/fuzz-corpus, faults to build-fuzz/fuzz-artifacts; the
# step fails when any target reports one.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
[ $# -gt 0 ] && shift
dir=build-fuzz
CC=clang CXX=clang++ sh scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_FUZZ=ON "$@"
bin=$(pwd)/$dir/tests/fuzz
work=$(pwd)/$dir/fuzz-corpus
artifacts=$(pwd)/$dir/fuzz-artifacts
logs=$(pwd)/$dir/fuzz-logs
mkdir -p "$work" "$artifacts" "$logs"

pids=""
while read -r target max_len mode; do
    mkdir -p "$work/$target"
    wrap=""
    [ "$mode" = sandbox ] && wrap="$(pwd)/$dir/tests/orvsandbox"
    dict=""
    [ -f "tests/fuzz/$target.dict" ] && dict="-dict=$(pwd)/tests/fuzz/$target.dict"
    # -close_fd_mask=1: the parsers print their refusals; the fuzzer's own
    # report goes to standard error.
    # shellcheck disable=SC2086
    $wrap "$bin/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" $dict \
        "$work/$target" "$(pwd)/tests/fuzz/corpus/$target" > "$logs/$target.log" 2>&1 &
    pids="$pids $!:$target"
done < "$bin/targets.txt"

failed=""
for entry in $pids; do
    if ! wait "${entry%%:*}"; then
        failed="$failed ${entry#*:}"
    fi
done
for log in "$logs"/*.log; do
    t=$(basename "$log" .log)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: ${runs:-?} runs in ${seconds}s"
done
if [ -n "$failed" ]; then
    for t in $failed; do
        echo "=== $t failed:"
        grep -A30 -m1 "ERROR\|fuzz check failed\|deadly signal" "$logs/$t.log" || tail -40 "$logs/$t.log"
    done
    exit 1
fi

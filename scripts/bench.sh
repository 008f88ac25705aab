#!/bin/sh
# Builds and runs every benchmark inside the sandbox. Each benchmark reports
# its figures beside a baseline measured in the same run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release
for b in build-bench/tests/bench_*; do
    # The build leaves bench_*_autogen directories beside the programs.
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    build-bench/tests/orvsandbox "$b" "$@"
done
for s in tests/benchmarks/*.sh; do
    [ -e "$s" ] || continue
    echo "== $(basename "$s")"
    build-bench/tests/orvsandbox sh "$s" "$PWD/build-bench"
done

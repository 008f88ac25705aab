#!/bin/sh
# Installs the dependencies, builds, and runs every test: once in a normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs=$(nproc)

# CI treats every warning as an error; a build by hand only shows them.
werror=OFF
[ "${CI:-}" = true ] && werror=ON

sh scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=$werror
ctest --test-dir build -j "$jobs" --output-on-failure

if [ "${ORV_SKIP_SANITIZERS:-0}" != 1 ]; then
    sh scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_BENCHMARKS=OFF -DORV_WERROR=$werror
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan -j "$jobs" --output-on-failure
fi

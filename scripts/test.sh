#!/bin/sh
# Installs the dependencies, builds, and runs every test: once in a normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer, and once
# under ThreadSanitizer; clang-format, the guide's rules
# (scripts/check-rules.sh) and clang-tidy after the first build; then every
# fuzz target for a bounded time.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs=$(nproc)

# CI treats every warning as an error; a build by hand only shows them.
werror=OFF
[ "${CI:-}" = true ] && werror=ON
# CI's disk holds one build at a time: each goes once its step has passed.
done_with() {
    if [ "${CI:-}" = true ]; then rm -rf "$1"; fi
}

sh scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=$werror
ctest --test-dir build -j "$jobs" --output-on-failure
sh scripts/tidy.sh build
done_with build

if [ "${ORV_SKIP_SANITIZERS:-0}" != 1 ]; then
    sh scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_BENCHMARKS=OFF -DORV_WERROR=$werror
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan -j "$jobs" --output-on-failure
    done_with build-asan
    # Qt's own mutexes are invisible to ThreadSanitizer; the file names only
    # what lies inside Qt.
    sh scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DORV_TSAN=ON -DORV_BENCHMARKS=OFF -DORV_WERROR=$werror
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp" \
        ctest --test-dir build-tsan -j "$jobs" --output-on-failure
    done_with build-tsan
    # All targets at once, each for ORV_FUZZ_SECONDS (default 20).
    sh scripts/fuzz.sh "${ORV_FUZZ_SECONDS:-20}" -DORV_WERROR=$werror
fi

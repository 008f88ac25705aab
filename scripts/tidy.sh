#!/bin/sh
# Runs clang-tidy (.clang-tidy) over the program's sources with the compile
# commands of a configured build directory: tidy.sh [BUILD_DIR]. Any finding
# fails.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
git ls-files 'common/*.cpp' 'controllerlib/*.cpp' 'service/*.cpp' |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$dir" --quiet > "$dir/tidy.log" 2>&1 || {
    grep -E "warning:|error:" "$dir/tidy.log" | sort -u
    echo "clang-tidy found problems (full output: $dir/tidy.log)"
    exit 1
}
echo "clang-tidy: no findings"

#!/bin/sh
# Checks the C++ sources with the compile commands of a configured build
# directory: tidy.sh [BUILD_DIR]. First clang-format (.clang-format) over
# every tracked source and header of the program and its tests, then the
# guide's rules (scripts/check-rules.sh, the service's one-way folders
# among them), then clang-tidy over the program's sources
# (.clang-tidy; controllerlib/ has its own naming) and the tests'
# (tests/.clang-tidy: the bugprone checks; the fuzz targets are compiled by
# the fuzz build only). Any broken rule, any file that
# clang-format would change and any clang-tidy finding fails.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
status=0

git ls-files 'common/*.cpp' 'common/*.h' 'controllerlib/*.cpp' 'controllerlib/*.h' 'service/*.cpp' 'service/*.h' \
    'tests/*.cpp' 'tests/*.h' |
    xargs -P "$(nproc)" -n 16 clang-format --dry-run -Werror > "$dir/format.log" 2>&1 || {
    grep -E "error:" "$dir/format.log" | cut -d: -f1 | sort -u
    echo "clang-format would change these files (full output: $dir/format.log)"
    status=1
}
[ "$status" -ne 0 ] || echo "clang-format: no changes"
sh scripts/check-rules.sh || status=1

git ls-files 'common/*.cpp' 'controllerlib/*.cpp' 'service/*.cpp' 'tests/*.cpp' ':!tests/fuzz/*' |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$dir" --quiet > "$dir/tidy.log" 2>&1 || {
    grep -E "warning:|error:" "$dir/tidy.log" | sort -u
    echo "clang-tidy found problems (full output: $dir/tidy.log)"
    exit 1
}
echo "clang-tidy: no findings"
exit "$status"

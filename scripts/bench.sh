#!/bin/sh
# Builds and runs every benchmark inside the sandbox. Each benchmark reports
# its figures beside a baseline measured in the same run, and each figure
# once more as an "ORV-RESULT" line, which the closing table gathers.
#   bench.sh [--built DIR] [benchmark options...]
# The options go to every benchmark program. --built DIR runs the programs
# already built in DIR, with no set-up and no build.
# Every benchmark runs even when another fails; the exit status is 1 when
# one could not run (not built, a non-zero exit, or no ORV-RESULT line).
# A goal not met is reported in the table, not failed.
set -u
cd "$(dirname "$0")/.." || exit 1
bench=build-bench
if [ "${1:-}" = --built ] && [ $# -ge 2 ]; then
    bench=$2
    shift 2
else
    sh scripts/setup.sh || exit 1
    # A failed target must not keep the others from being built and run.
    if ! sh scripts/build.sh "$bench" -DCMAKE_BUILD_TYPE=Release; then
        echo "== the build failed; building what can be built"
        cmake --build "$bench" --target all benchmarks -- -k 0
    fi
fi
logs=$bench/bench-logs
rm -rf "$logs"
mkdir -p "$logs"
failed=
tab=$(printf '\t')
esc=$(printf '\033')

# One benchmark: its output on the terminal and in $logs/NAME.log, its
# result lines in $logs/NAME.results.
run() {
    name=$1
    shift
    echo "== $name"
    { "$@"; echo $? > "$logs/$name.rc"; } 2>&1 | tee "$logs/$name.log"
    rc=$(cat "$logs/$name.rc")
    # A console reporter may colour the line before it.
    sed "s/$esc\[[0-9;]*m//g" "$logs/$name.log" | grep "^ORV-RESULT$tab" | cut -f 2- | sed "s/^/$name$tab/" \
        > "$logs/$name.results"
    if [ "$rc" != 0 ]; then
        failed="$failed
$name: exit status $rc"
    elif [ ! -s "$logs/$name.results" ]; then
        failed="$failed
$name: no ORV-RESULT line"
    fi
}

for source in tests/benchmarks/bench_*.cpp; do
    name=$(basename "$source" .cpp)
    program=$bench/tests/$name
    if [ ! -x "$program" ]; then
        echo "== $name"
        echo "not built"
        failed="$failed
$name: not built"
        continue
    fi
    run "$name" "$bench/tests/orvsandbox" "$program" "$@"
done
for script in tests/benchmarks/*.sh; do
    [ -e "$script" ] || continue
    case $bench in
    /*) dir=$bench ;;
    *) dir=$PWD/$bench ;;
    esac
    run "$(basename "$script")" "$bench/tests/orvsandbox" sh "$script" "$dir"
done

echo
echo "== results"
cat "$logs"/*.results > "$logs/results.tsv" 2> /dev/null
# A plain table with each column as wide as its widest cell.
awk -F '\t' '
    BEGIN {
        split("program\tbenchmark\tbaseline\tfigure\tgoal\tmet", head, "\t")
        for (i = 1; i <= 6; ++i)
            cell[1, i] = head[i]
        rows = 1
    }
    NF >= 6 { ++rows; for (i = 1; i <= 6; ++i) cell[rows, i] = $i }
    END {
        for (r = 1; r <= rows; ++r)
            for (i = 1; i <= 6; ++i)
                if (length(cell[r, i]) > width[i])
                    width[i] = length(cell[r, i])
        for (r = 1; r <= rows; ++r) {
            line = ""
            for (i = 1; i < 6; ++i)
                line = line sprintf("%-" width[i] "s  ", cell[r, i])
            print line cell[r, 6]
        }
    }' "$logs/results.tsv"
echo "(each benchmark's whole output: $logs)"
if [ -n "$failed" ]; then
    echo
    echo "== benchmarks that could not run:$failed"
    exit 1
fi
exit 0

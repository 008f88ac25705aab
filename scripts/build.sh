#!/bin/sh
# Configures and builds one build directory:
#   build.sh DIR [cmake options...] [--target TARGET...]
# Without --target every target is built: all, and the benchmarks, which
# all leaves out.
set -eu
cd "$(dirname "$0")/.."
dir=$1
shift
# The cmake options go round to the end of "$@"; what follows --target stays
# in front and is taken off as the targets.
targets=
n=$#
while [ "$n" -gt 0 ]; do
    a=$1
    shift
    n=$((n - 1))
    if [ "$a" = --target ]; then
        while [ "$n" -gt 0 ]; do
            targets="$targets $1"
            shift
            n=$((n - 1))
        done
    else
        set -- "$@" "$a"
    fi
done
mkdir -p "$dir"
cmake -S . -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
# $targets unquoted: one word per target.
cmake --build "$dir" --target ${targets:-all benchmarks}

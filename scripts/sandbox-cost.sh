#!/bin/sh
# Cost of one sandbox run beside a plain start of the same command, in one run.
set -eu
cd "$(dirname "$0")/.."
sandbox=${1:-build/tests/orvsandbox}
n=${2:-200}
stamp() { date +%s%N; }
t0=$(stamp); i=0; while [ $i -lt "$n" ]; do /bin/true; i=$((i + 1)); done
t1=$(stamp); i=0; while [ $i -lt "$n" ]; do "$sandbox" /bin/true; i=$((i + 1)); done
t2=$(stamp)
plain=$(( (t1 - t0) / n / 1000 ))
boxed=$(( (t2 - t1) / n / 1000 ))
echo "plain start: ${plain} us per run; sandboxed: ${boxed} us per run; sandbox adds $((boxed - plain)) us"

#!/bin/sh
# Installs the dependencies, builds, and runs the agent's main job inside the
# test sandbox (private /opt/orv, /tmp, /var/run, ...), then shows its log.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build/tests/orvsandbox sh -c '
    /opt/orv/bin/orv /svc; rc=$?
    echo "orv exited with status $rc"
    for f in /opt/orv/tmp/*.log; do [ -e "$f" ] && { echo "== $f"; cat "$f"; }; done
    exit $rc'

#!/bin/sh
# Installs the dependencies, builds, and runs the agent's main job inside the
# test sandbox (private /opt/orv, /tmp, /var/run, ...), then shows its log.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The controller simulator stands in for the management controller behind the
# host-channel devices for the length of the run.
build/tests/orvsandbox sh -c '
    sim=/tmp/orvsim
    /usr/bin/python3 tests/simulator/orvsim.py start --dir "$sim" --owner $$ || exit 1
    out=$(/opt/orv/bin/orv /svc); rc=$?
    echo "$out"
    echo "orv exited with status $rc"
    /usr/bin/python3 tests/simulator/orvsim.py stop --dir "$sim"
    for f in /opt/orv/tmp/*.log "$sim"/orvsim.log; do [ -e "$f" ] && { echo "== $f"; cat "$f"; }; done
    # Until the service loop is built the agent says so and exits 1: that is
    # the expected end of the demo today.
    case "$out" in *"not available in this build of ORV."*) exit 0 ;; esac
    exit $rc'

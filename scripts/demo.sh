#!/bin/sh
# Installs the dependencies, builds, and runs the agent's main job inside the
# test sandbox (private /opt/orv, /tmp, /var/run, ...): an empty controller
# (the simulator), the controller credentials set as a user sets them, the
# service's first cycle, and its stop by the service manager's signal.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build/tests/orvsandbox sh -c '
    set -u
    sim=/tmp/orvsim
    orv=/opt/orv/bin/orv
    ctl() { /usr/bin/python3 tests/simulator/orvsim.py ctl --dir "$sim" "$1"; }
    # What the simulator holds, read with its control command: agent_pages
    # piped through a small Python expression.
    pages() {
        ctl "{\"cmd\": \"agent_pages\", \"tree\": \"redfish\"}" | /usr/bin/python3 -c "
import json, sys
pages = json.load(sys.stdin)[\"pages\"]
$1"
    }
    state() { pages "print((pages.get(\"\") or {}).get(\"ServiceState\", \"\"))"; }
    registered() {
        ctl "{\"cmd\": \"providers\"}" | /usr/bin/python3 -c "
import json, sys
print(len(json.load(sys.stdin)[\"providers\"]))"
    }
    step() { echo; echo "== $*"; }

    step "1. The controller simulator: a supported platform, no agent pages yet"
    /usr/bin/python3 tests/simulator/orvsim.py start --dir "$sim" --owner $$ || exit 1
    echo "providers registered: $(registered)"

    step "2. orv -set vmousername=Administrator, the password typed at the prompt"
    # The password comes from this script, as a user would type it. The
    # pair is tested and stored; the rest of SET is not built yet, so the
    # command still ends with status 1.
    printf "orvsim-password\n" | "$orv" -set vmousername=Administrator
    echo "orv -set exited with status $?"
    "$orv" /svc > /dev/null 2>&1 &
    service=$!
    echo "orv /svc started, pid $service"

    step "3. Waiting for the end of the first cycle"
    i=0
    # The start-up pass ends with the interval line in the service log.
    until grep -qs "PollingIntervalInMinutes=" /opt/orv/tmp/orvservice_*.log && [ "$(registered)" -ge 1 ] &&
        [ -n "$(state)" ]; do
        i=$((i + 1))
        if [ $i -gt 200 ] || ! kill -0 $service 2> /dev/null; then
            echo "the first cycle did not end"; exit 1
        fi
        sleep 0.1
    done
    echo "providers registered: $(registered)"
    echo "ServiceState: $(state)"
    # A fresh agent runs in mode OnDemand, which the cycle reports as
    # "Disabled"; an automatic mode would read "Running".

    step "4. The agent pages on the controller"
    pages "json.dump(pages, sys.stdout, indent=2, sort_keys=True); print()"
    echo "kill -USR1 $(cat /var/run/orvd.pid)"
    kill -USR1 "$(cat /var/run/orvd.pid)"

    step "5. The service after its stop"
    i=0
    while kill -0 $service 2> /dev/null && [ $i -lt 300 ]; do i=$((i + 1)); sleep 0.1; done
    wait $service
    rc=$?
    echo "orv /svc exited with status $rc"
    ok=true
    [ $rc -eq 0 ] || ok=false
    if [ -e /var/run/orvd.pid ]; then echo "/var/run/orvd.pid is still there"; ok=false; else echo "/var/run/orvd.pid is gone"; fi
    final=$(state)
    echo "ServiceState: $final"
    [ "$final" = Stopped ] || ok=false
    /usr/bin/python3 tests/simulator/orvsim.py stop --dir "$sim"
    for f in /opt/orv/tmp/orvservice_*.log; do [ -e "$f" ] && { echo "== $f"; cat "$f"; }; done
    $ok'

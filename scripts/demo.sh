#!/bin/sh
# Installs the dependencies, builds what the demo runs (the program, its
# staged /opt/orv tree and the test sandbox; no test or benchmark), and runs
# the agent's main job inside the sandbox (private /opt/orv, /tmp, /var/run,
# ...): an empty controller (the simulator), the controller credentials set
# as a user sets them, the service's first cycle, and its stop by the service
# manager's signal. It ends with a summary; the logs stay in build/demo.
# "demo.sh --in-sandbox [DIR]" is the part inside the sandbox, keeping the
# logs in DIR.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" != --in-sandbox ]; then
    sh scripts/setup.sh
    sh scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo --target orv stage orvsandbox
    exec build/tests/orvsandbox sh scripts/demo.sh --in-sandbox
fi

# Inside the sandbox: every check below is reported, none ends the demo.
set +e
started=$(date +%s)
sim=/tmp/orvsim
orv=/opt/orv/bin/orv
kept=${2:-build/demo}
ctl() { /usr/bin/python3 tests/simulator/orvsim.py ctl --dir "$sim" "$1"; }
# What the simulator holds, read with its control command: agent_pages
# piped through a small Python expression.
pages() {
    ctl '{"cmd": "agent_pages", "tree": "redfish"}' | /usr/bin/python3 -c "
import json, sys
pages = json.load(sys.stdin)['pages']
$1"
}
state() { pages "print((pages.get('') or {}).get('ServiceState', ''))"; }
registered() {
    ctl '{"cmd": "providers"}' | /usr/bin/python3 -c "
import json, sys
print(len(json.load(sys.stdin)['providers']))"
}
step() { echo; echo "== $*"; }
ok=true
# check LABEL CONDITION...: the condition's outcome in the summary.
summary=
check() {
    label=$1
    shift
    if "$@"; then mark=ok; else mark=FAILED; ok=false; fi
    summary="$summary
  [$mark] $label"
}

step "1. The controller simulator: a supported platform, no agent pages yet"
/usr/bin/python3 tests/simulator/orvsim.py start --dir "$sim" --owner $$ || exit 1
before=$(registered)
echo "providers registered: $before"
check "the simulator started as an empty controller ($before providers)" [ "$before" -eq 0 ]

step "2. orv -set vmousername=Administrator, the password typed at the prompt"
# The password comes from this script, as a user would type it. The pair
# is tested by its login and stored; SET without a key then reads the
# agent's pages (on this empty controller that registers the provider and
# makes them), writes only the settings backup and exits 0.
set_out=$(printf 'orvsim-password\n' | "$orv" -set vmousername=Administrator)
set_rc=$?
echo "$set_out"
echo "orv -set exited with status $set_rc"
echo "providers registered: $(registered)"
case $set_out in
*"Successfully saved Vmo credentials."*) saved=true ;;
*) saved=false ;;
esac
check "orv -set tested the pair by its login and stored it" $saved
check "orv -set exited with status $set_rc" [ "$set_rc" -eq 0 ]

"$orv" /svc > /dev/null 2>&1 &
service=$!
echo "orv /svc started, pid $service"

step "3. Waiting for the end of the first cycle"
i=0
# The start-up pass ends with the interval line in the service log. The
# cycle takes a few seconds; the two minutes allowed are for a loaded machine.
until grep -qs "PollingIntervalInMinutes=" /opt/orv/tmp/orvservice_*.log && [ "$(registered)" -ge 1 ] &&
    [ -n "$(state)" ]; do
    i=$((i + 1))
    if [ $i -gt 1200 ] || ! kill -0 $service 2> /dev/null; then
        echo "the first cycle did not end"
        break
    fi
    sleep 0.1
done
providers=$(registered)
first=$(state)
echo "providers registered: $providers"
echo "ServiceState: $first"
# A fresh agent runs in mode OnDemand, which the cycle reports as
# "Disabled"; an automatic mode would read "Running".
names=$(pages "print(', '.join(name or 'the agent page' for name in sorted(pages)))")
check "after the first cycle of orv /svc the provider is registered ($providers registered) with the pages: $names" \
    [ "$providers" -eq 1 ]
check "ServiceState after the first cycle: \"$first\" (mode OnDemand)" [ "$first" = Disabled ]

step "4. The agent pages on the controller"
pages "json.dump(pages, sys.stdout, indent=2, sort_keys=True); print()"
pid=$(cat /var/run/orvd.pid)
echo "kill -USR1 $pid"
kill -USR1 "$pid"

step "5. The service after its stop"
i=0
while kill -0 $service 2> /dev/null && [ $i -lt 1200 ]; do i=$((i + 1)); sleep 0.1; done
wait $service
rc=$?
echo "orv /svc exited with status $rc"
if [ -e /var/run/orvd.pid ]; then echo "/var/run/orvd.pid is still there"; else echo "/var/run/orvd.pid is gone"; fi
final=$(state)
echo "ServiceState: $final"
check "SIGUSR1 to the pid in /var/run/orvd.pid stopped the service: exit status $rc" [ $rc -eq 0 ]
check "the pid file is gone" [ ! -e /var/run/orvd.pid ]
check "ServiceState after the stop: \"$final\"" [ "$final" = Stopped ]
/usr/bin/python3 tests/simulator/orvsim.py stop --dir "$sim"

# The sandbox's /opt/orv goes with it: the logs are kept in the build tree.
rm -rf "$kept"
mkdir -p "$kept"
cp /opt/orv/tmp/orvservice_*.log "$kept/" 2> /dev/null
cp /opt/orv/tmp/orv_*.log "$kept/" 2> /dev/null
step "Summary (the demo's own part took $(($(date +%s) - started)) s)$summary"
echo "  The service log:" "$kept"/orvservice_*.log
echo "  The log of orv -set:" "$kept"/orv_*.log
$ok

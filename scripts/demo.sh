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
# The sandbox's own trees go with it: logs kept there would be lost.
case $(realpath -m "$kept") in
/tmp | /tmp/* | /var/tmp | /var/tmp/* | /opt | /opt/* | /usr/local | /usr/local/* | /run | /run/* | /var/run | \
    /var/run/* | /var/log | /var/log/* | /var/mrd | /var/mrd/* | /media | /media/* | /mnt | /mnt/* | /root | \
    /root/* | /dev | /dev/* | /etc | /etc/* | /vmfs | /vmfs/*)
    echo "demo.sh: $kept is inside the sandbox's private folders and goes with the sandbox;" \
        "name a folder under the source or build tree to keep the logs in" >&2
    exit 2
    ;;
esac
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

# The reboot requests the fake esxcli journalled, one line each.
reboots() { grep '^esxcli	system	shutdown	reboot' "$journal" 2> /dev/null | tr '\t' ' ' | sed 's/^/  /'; }
rebootcount() { grep -c '^esxcli	system	shutdown	reboot' "$journal" 2> /dev/null; }
message() { pages "print(pages['settings'].get('MessageID', ''))"; }
# After each start: the queue, the message id and the reboot lines.
report() {
    echo "The queue:"
    queue
    echo "Settings MessageID: $(message)"
    echo "Reboot requests:"
    reboots
}
# The task queue as the demo prints it: Id, Command, State, the result's
# MessageId and the first line of ResultLog.
queue() {
    ctl '{"cmd": "agent_pages", "tree": "redfish"}' | /usr/bin/python3 -c "
import json, sys
for t in json.load(sys.stdin)['queue'] or []:
    log = (t.get('ResultLog') or '').split('\n')[0]
    print('  %-3s %-12s %-11s %-22s %s' % (t['Id'], t.get('Command'), t.get('State'),
                                          (t.get('Result') or {}).get('MessageId', '-'), log))"
}
taskstate() {
    ctl '{"cmd": "agent_pages", "tree": "redfish"}' | /usr/bin/python3 -c "
import json, sys
print(''.join(t.get('State', '') for t in json.load(sys.stdin)['queue'] or [] if t['Id'] == '$1'))"
}
# setpage NAME PYTHON: the agent page changed by the statement (on "page")
# and written back, as the settings command will.
setpage() {
    content=$(pages "page = pages.get('$1') or {}
$2
print(json.dumps(page))")
    ctl "{\"cmd\": \"agent_page\", \"tree\": \"redfish\", \"page\": \"$1\", \"content\": $content}" > /dev/null
}
# Waits up to two minutes (a loaded machine) for the condition.
waitfor() {
    i=0
    until "$@"; do
        i=$((i + 1))
        if [ $i -gt 1200 ] || ! kill -0 $service 2> /dev/null; then return 1; fi
        sleep 0.1
    done
}
firstcycle() {
    grep -qs "PollingIntervalInMinutes=" /opt/orv/tmp/orvservice_*.log && [ "$(registered)" -ge 1 ] &&
        [ -n "$(state)" ]
}
stopservice() {
    pid=$(cat /var/run/orvd.pid)
    echo "kill -USR1 $pid"
    kill -USR1 "$pid"
    i=0
    while kill -0 $service 2> /dev/null && [ $i -lt 1200 ]; do i=$((i + 1)); sleep 0.1; done
    wait $service
}

step "1. The controller simulator, a first orv /svc, the settings and the queue"
# The host booted an hour ago, as the fake esxcli's uptime says.
fake=${ORV_FAKE_DIR:-/tmp/orv-fake}
journal=${ORV_TOOL_JOURNAL:-/tmp/orv-tools.journal}
mkdir -p "$fake"
echo $(($(date +%s) - 3600)) > "$fake/boottime"
/usr/bin/python3 tests/simulator/orvsim.py start --dir "$sim" --owner $$ || exit 1
before=$(registered)
echo "providers registered: $before"
check "the simulator started as an empty controller ($before providers)" [ "$before" -eq 0 ]
"$orv" /svc > /dev/null 2>&1 &
service=$!
echo "orv /svc started, pid $service"
waitfor firstcycle || echo "the first cycle did not end"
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
stopservice
rc=$?
echo "orv /svc exited with status $rc"
if [ -e /var/run/orvd.pid ]; then echo "/var/run/orvd.pid is still there"; else echo "/var/run/orvd.pid is gone"; fi
final=$(state)
echo "ServiceState: $final"
check "SIGUSR1 to the pid in /var/run/orvd.pid stopped the service: exit status $rc" [ $rc -eq 0 ]
check "the pid file is gone" [ ! -e /var/run/orvd.pid ]
check "ServiceState after the stop: \"$final\"" [ "$final" = Stopped ]

echo
echo "orv -set vmousername=Administrator, the password typed at the prompt"
# The password comes from this script, as a user would type it. The pair
# is tested by its login and stored; SET without a key then reads the
# agent's pages and exits 0. The pages exist now: no retries.
set_out=$(printf 'orvsim-password\n' | "$orv" -set vmousername=Administrator)
set_rc=$?
echo "$set_out"
echo "orv -set exited with status $set_rc"
case $set_out in
*"Successfully saved Vmo credentials."*) saved=true ;;
*) saved=false ;;
esac
check "orv -set tested the pair by its login and stored it" $saved
check "orv -set exited with status $set_rc" [ "$set_rc" -eq 0 ]

echo
echo "orv -set mode=autodeployreboot enablevmoqueuedupdates=true action=IfNeeded"
mode_out=$("$orv" -set mode=autodeployreboot enablevmoqueuedupdates=true action=IfNeeded)
mode_rc=$?
echo "$mode_out"
echo "orv -set exited with status $mode_rc"
check "orv -set of the mode, the queue flag and the reboot action exited with status $mode_rc" [ "$mode_rc" -eq 0 ]
# The component: a software depot in a zip, as the repository holds it.
work=$(mktemp -d)
mkdir -p "$work/depot" "$work/outer"
echo '<vendor-index/>' > "$work/depot/index.xml"
echo 'nic firmware 2.0' > "$work/depot/nicfw.vib"
(cd "$work/depot" && zip -q ../outer/nicdepot.zip index.xml nicfw.vib)
(cd "$work/outer" && zip -q "$sim/repository/nicfw.zip" nicdepot.zip)
size=$(wc -c < "$sim/repository/nicfw.zip")
config=$(printf '{"Type": "File", "FileName": "nicfw.cfg", "Content": "speed=auto\\n"}' | base64 -w0)
mkdir -p "$sim/tree/redfish/v1/UpdateService/ComponentRepository/1"
printf '{"@odata.id": "/redfish/v1/UpdateService/ComponentRepository/1/", "Name": "NIC firmware",
 "Filename": "nicfw.zip", "Version": "2.0", "ComponentUri": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"],
 "SizeBytes": %s, "Configuration": "%s"}\n' "$size" "$config" \
    > "$sim/tree/redfish/v1/UpdateService/ComponentRepository/1/index.json"
ctl '{"cmd": "task_queue", "members": [
  {"Id": "T1", "State": "Pending", "Command": "ApplyUpdate", "Name": "NIC firmware", "Filename": "nicfw.zip",
   "UpdatableBy": ["RuntimeAgent"], "Component": "/redfish/v1/UpdateService/ComponentRepository/1/"},
  {"Id": "T2", "State": "Pending", "Command": "Wait", "WaitTimeSeconds": 2, "UpdatableBy": ["RuntimeAgent"]},
  {"Id": "T3", "State": "Pending", "Command": "ResetServer", "UpdatableBy": ["RuntimeAgent"]}]}' \
    > /dev/null
# The host package tool installs it and asks for a reboot.
mkdir -p "$fake/esxcli/software-component-apply/nicdepot.zip"
cp tests/data/esxcli/reboot.txt "$fake/esxcli/software-component-apply/nicdepot.zip/1.out"
echo 0 > "$fake/esxcli/software-component-apply/nicdepot.zip/1.rc"
: > "$journal"
echo "The queue before:"
queue

step "2. orv /svc again: the agent's update task"
"$orv" /svc > /dev/null 2>&1 &
service=$!
echo "orv /svc started, pid $service"
walked() { [ "$(taskstate T2)" = Complete ] && [ "$(message)" = VmoQueuedUpdateRebootRequired ]; }
waitfor walked || echo "the walk did not end"
report
t1=$(ctl '{"cmd": "agent_pages", "tree": "redfish"}' | /usr/bin/python3 -c "
import json, sys
t = [t for t in json.load(sys.stdin)['queue'] if t['Id'] == 'T1'][0]
log = t.get('ResultLog', '')
print(t['State'], t.get('Result', {}).get('MessageId'), len(log.encode()) <= 2048 and len(log) > 0)")
echo "esxcli calls:"
grep '^esxcli' "$journal" | tr '\t' ' ' | sed 's/^/  /'
component_log=/opt/orv/tmp/localhost/nicfw.log
echo "The component log: $component_log ($(wc -c < "$component_log" 2> /dev/null || echo 0) bytes)"
check "T1 ended Complete with SystemResetRequired and a ResultLog of at most 2048 bytes: $t1" \
    [ "$t1" = "Complete SystemResetRequired True" ]
check "nicfw.cfg was written into staging" grep -qs "speed=auto" /tmp/stagingdirectory/nicfw.cfg
check "the fake esxcli installed the depot" grep -qs "software	component	apply	-d	.*nicdepot.zip" "$journal"
check "the full log is in $component_log" [ -s "$component_log" ]

step "3. The end of the walk"
t2=$(taskstate T2)
echo "T2: $t2"
check "T2 ended \"$t2\"" [ "$t2" = Complete ]

step "4. T3, the agent's reset"
t3=$(taskstate T3)
lastboot=$(pages "print(pages[''].get('LastBootUptime', ''))")
reboots
echo "T3: $t3, LastBootUptime: $lastboot"
check "T3 stays \"$t3\"" [ "$t3" = InProgress ]
check "LastBootUptime is written: \"$lastboot\"" [ -n "$lastboot" ]
check "the journal shows one reboot request, $(rebootcount) in all" \
    grep -qx 'esxcli	system	shutdown	reboot	-d	10	-r	The server is rebooting to activate updated components.' \
    "$journal"
check "exactly one" [ "$(rebootcount)" -eq 1 ]

step "5. The reboot is asked for"
first_message=$(message)
echo "Settings MessageID: $first_message"
check "MessageID is \"$first_message\"" [ "$first_message" = VmoQueuedUpdateRebootRequired ]
stopservice
rc=$?
echo "orv /svc exited with status $rc"
check "the service stopped again: exit status $rc" [ $rc -eq 0 ]

step "6. The \"reboot\": the boot time moves to now, orv /svc starts again"
# A boot two seconds ago: an uptime of 0 would read as none.
echo $(($(date +%s) - 2)) > "$fake/boottime"
"$orv" /svc > /dev/null 2>&1 &
service=$!
echo "orv /svc started, pid $service"
finished() { [ "$(taskstate T3)" = Complete ] && [ "$(message)" = VmoQueuedUpdateCompleted ]; }
waitfor finished || echo "the walk after the reboot did not end"
report
t3=$(taskstate T3)
final_message=$(message)
check "T3 ended \"$t3\" and MessageID is \"$final_message\"" [ "$t3/$final_message" = Complete/VmoQueuedUpdateCompleted ]
check "no second reboot: $(rebootcount) in all" [ "$(rebootcount)" -eq 1 ]
stopservice
rc=$?
echo "orv /svc exited with status $rc"
check "the service stopped: exit status $rc" [ $rc -eq 0 ]

step "7. orv -status after the walk: the settings and the queue's inventory"
status_out=$("$orv" -status)
status_rc=$?
echo "$status_out"
echo "orv -status exited with status $status_rc"
check "orv -status exited with status $status_rc" [ "$status_rc" -eq 0 ]
names_component() {
    printf '%s\n' "$status_out" | grep -q '^ComponentFileName\.*: nicfw\.zip' &&
        printf '%s\n' "$status_out" | grep -q '^ComponentName\.*: NIC firmware'
}
check "its inventory report names the queued component" names_component
/usr/bin/python3 tests/simulator/orvsim.py stop --dir "$sim"
rm -rf "$work"

# The sandbox's /opt/orv goes with it: the logs are kept in the build tree.
rm -rf "$kept"
mkdir -p "$kept"
cp /opt/orv/tmp/orvservice_*.log "$kept/" 2> /dev/null
cp /opt/orv/tmp/orv_*.log "$kept/" 2> /dev/null
step "Summary (the demo's own part took $(($(date +%s) - started)) s)$summary"
echo "  The service log:" "$kept"/orvservice_*.log
echo "  The log of orv -set:" "$kept"/orv_*.log
$ok

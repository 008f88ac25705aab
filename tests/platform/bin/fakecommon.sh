# Shared by the fake platform tools. Each call is journalled as one line:
# the tool name and its arguments, separated by tabs. A test can replace a
# tool's answer with files in $ORV_FAKE_DIR: <tool>.out (printed), <tool>.err
# (printed on stderr) and <tool>.rc (the exit status). A folder of numbered
# answers gives each call its own (fake_replay_numbered).
ORV_FAKE_DIR=${ORV_FAKE_DIR:-/tmp/orv-fake}
ORV_TOOL_JOURNAL=${ORV_TOOL_JOURNAL:-/tmp/orv-tools.journal}

fake_journal() {
    _line=$1
    shift
    for _a in "$@"; do
        _line=$(printf '%s\t%s' "$_line" "$_a")
    done
    printf '%s\n' "$_line" >> "$ORV_TOOL_JOURNAL"
}

# Replays a canned answer when the test left one; returns 1 when there is none.
fake_replay() {
    _tool=$1
    [ -e "$ORV_FAKE_DIR/$_tool.out" ] || [ -e "$ORV_FAKE_DIR/$_tool.rc" ] || return 1
    [ -e "$ORV_FAKE_DIR/$_tool.out" ] && cat "$ORV_FAKE_DIR/$_tool.out"
    [ -e "$ORV_FAKE_DIR/$_tool.err" ] && cat "$ORV_FAKE_DIR/$_tool.err" >&2
    _rc=0
    [ -e "$ORV_FAKE_DIR/$_tool.rc" ] && _rc=$(cat "$ORV_FAKE_DIR/$_tool.rc")
    exit "$_rc"
}

# The number of this call's answer in a folder of numbered answers (answer n
# is there when n.rc is): the n-th call takes answer n, and the last one
# repeats. 0 when the folder holds none.
fake_answer_number() {
    _last=0
    while [ -e "$1/$((_last + 1)).rc" ]; do _last=$((_last + 1)); done
    if [ "$_last" -eq 0 ]; then
        echo 0
        return
    fi
    _calls=0
    [ -e "$1/calls" ] && _calls=$(cat "$1/calls")
    _calls=$((_calls + 1))
    echo "$_calls" > "$1/calls"
    [ "$_calls" -gt "$_last" ] && _calls=$_last
    echo "$_calls"
}

# Replays this call's answer from the folder $1 of numbered answers, with the
# call's arguments after it: n.sh runs first, in the tool's own shell (with
# those arguments and the tool's functions), n.log is appended to the shared
# component log, n.out and n.err are printed, and the call ends with the
# signal named in n.signal or exits with n.rc. Returns 1 when the folder
# holds no answer.
fake_replay_numbered() {
    _dir=$1
    shift
    [ -d "$_dir" ] || return 1
    _n=$(fake_answer_number "$_dir")
    [ "$_n" -gt 0 ] || return 1
    # shellcheck disable=SC1090
    [ -e "$_dir/$_n.sh" ] && . "$_dir/$_n.sh"
    if [ -e "$_dir/$_n.log" ]; then
        mkdir -p /var/mrd
        cat "$_dir/$_n.log" >> /var/mrd/Component.log
    fi
    [ -e "$_dir/$_n.out" ] && cat "$_dir/$_n.out"
    [ -e "$_dir/$_n.err" ] && cat "$_dir/$_n.err" >&2
    [ -e "$_dir/$_n.signal" ] && kill -"$(cat "$_dir/$_n.signal")" $$
    exit "$(cat "$_dir/$_n.rc")"
}

# A firmware component's payload on the host, as the package tool installs
# it: the zip $1 unpacked into /opt/Tessivo/<name without "_VMw.zip">/. The
# zip keeps no mode, so its script is made executable here. The tool sets
# its own modes, whatever umask the agent runs it under.
fake_firmware_payload() {
    _name=$(basename "$1" | sed 's/_VMw\.zip//g')
    umask 022
    mkdir -p "/opt/Tessivo/$_name"
    unzip -q -o "$1" -d "/opt/Tessivo/$_name" || return 1
    chmod 0755 "/opt/Tessivo/$_name/Execute_Component"
}

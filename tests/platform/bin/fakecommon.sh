# Shared by the fake platform tools. Each call is journalled as one line:
# the tool name and its arguments, separated by tabs. A test can replace a
# tool's answer with files in $ORV_FAKE_DIR: <tool>.out (printed), <tool>.err
# (printed on stderr) and <tool>.rc (the exit status).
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

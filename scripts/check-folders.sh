#!/bin/sh
# Checks that the folders of service/src include one way: a source may
# include headers of its own folder and of the folders below it in the order
# below, never of one above. check-folders.sh [--self-test] [ROOT]
# ROOT defaults to service/src; --self-test first proves on a small planted
# tree that a breach fails and the right way passes, then checks ROOT.
set -eu
cd "$(dirname "$0")/.."

# Bottom first, as docs/ARCHITECTURE.md ("The folders of the service") gives it.
ORDER="crypto audit waits pages rest resources engine report install media commands staging deploy app"

# Includes upward that are still to be mended, as "source include" pairs;
# one that is gone fails too, so the list only shrinks. The stop and sleep of
# the queued walk belong to app/; the command model's settings keys, which
# the page records check, to commands/; the offline log upload of the page
# cache gathers through the engine; the settings import from a key package,
# STATUS and IMPORTKEYS use staging's mounter and signature checks.
ALLOWED="
"

# check ROOT ALLOWED: prints each breach and fails when there is one.
check() {
    find "$1" -type f \( -name '*.h' -o -name '*.cpp' \) | sort | while IFS= read -r file; do
        printf '%s\n' "${file#"$1"/}"
    done | awk -v root="$1" -v order="$ORDER" -v allowed="$2" '
        BEGIN {
            n = split(order, names, " ")
            for (i = 1; i <= n; i++) rank[names[i]] = i
            m = split(allowed, lines, "\n")
            for (i = 1; i <= m; i++) if (lines[i] != "") allow[lines[i]] = 1
            bad = 0
        }
        {
            source = $0
            own = source; sub(/\/.*/, "", own)
            if (!(own in rank)) {
                printf "%s/%s: folder %s has no place in the folder order (docs/ARCHITECTURE.md, \"The folders of the service\")\n", root, source, own
                bad = 1
                next
            }
            line = 0
            while ((getline text < (root "/" source)) > 0) {
                line++
                if (text !~ /^[ \t]*#[ \t]*include[ \t]*"[^"]*\//) continue
                target = text; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
                folder = target; sub(/\/.*/, "", folder)
                if (!(folder in rank) || rank[folder] <= rank[own]) continue
                if ((source " " target) in allow) { used[source " " target] = 1; continue }
                printf "%s/%s:%d: includes \"%s\": folder %s lies below %s, so it may not include it (docs/ARCHITECTURE.md, \"The folders of the service\")\n", root, source, line, target, own, folder
                bad = 1
            }
            close(root "/" source)
        }
        END {
            for (pair in allow) if (!(pair in used)) {
                printf "%s: the allowed include \"%s\" is gone: take it off the list in scripts/check-folders.sh\n", root, pair
                bad = 1
            }
            exit bad
        }'
}

self_test() {
    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' EXIT
    mkdir "$tree/rest" "$tree/resources"
    printf '#include "rest/koxadapter.h"\n' > "$tree/resources/koxinterface.cpp"
    : > "$tree/rest/koxadapter.h"
    check "$tree" "" > /dev/null || { echo "check-folders self-test: an include downward was refused"; return 1; }
    printf '#include "resources/zqtoolsns.h"\n' > "$tree/rest/koxadapterpages.cpp"
    if check "$tree" "" > "$tree/out"; then
        echo "check-folders self-test: a planted include upward passed"
        return 1
    fi
    grep -q 'rest/koxadapterpages.cpp:1: includes "resources/zqtoolsns.h": folder rest lies below resources' "$tree/out" || {
        echo "check-folders self-test: the breach was not named:"
        cat "$tree/out"
        return 1
    }
    check "$tree" "rest/koxadapterpages.cpp resources/zqtoolsns.h" > /dev/null || {
        echo "check-folders self-test: an allowed include was refused"
        return 1
    }
    if check "$tree" "rest/koxadapter.h resources/zqtoolsns.h" > "$tree/out"; then
        echo "check-folders self-test: an allowed include that is gone passed"
        return 1
    fi
    mkdir "$tree/newfolder"
    : > "$tree/newfolder/a.h"
    if check "$tree" "rest/koxadapterpages.cpp resources/zqtoolsns.h" > /dev/null; then
        echo "check-folders self-test: a folder outside the order passed"
        return 1
    fi
    echo "check-folders self-test: ok"
}

if [ "${1:-}" = "--self-test" ]; then
    shift
    self_test
fi
root=${1:-service/src}
if check "$root" "$ALLOWED"; then
    echo "check-folders: the folders of $root include one way"
else
    echo "check-folders: an include runs upward (the folder order is in docs/ARCHITECTURE.md, \"The folders of the service\")"
    exit 1
fi

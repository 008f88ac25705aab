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

# check ROOT: prints each breach and fails when there is one.
check() {
    find "$1" -type f \( -name '*.h' -o -name '*.cpp' \) | sort | while IFS= read -r file; do
        printf '%s\n' "${file#"$1"/}"
    done | awk -v root="$1" -v order="$ORDER" '
        BEGIN {
            n = split(order, names, " ")
            for (i = 1; i <= n; i++) rank[names[i]] = i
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
                printf "%s/%s:%d: includes \"%s\": folder %s lies below %s, so it may not include it (docs/ARCHITECTURE.md, \"The folders of the service\")\n", root, source, line, target, own, folder
                bad = 1
            }
            close(root "/" source)
        }
        END { exit bad }'
}

self_test() {
    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' EXIT
    mkdir "$tree/rest" "$tree/resources"
    printf '#include "rest/koxadapter.h"\n' > "$tree/resources/koxinterface.cpp"
    : > "$tree/rest/koxadapter.h"
    check "$tree" > /dev/null || { echo "check-folders self-test: an include downward was refused"; return 1; }
    printf '#include "resources/zqtoolsns.h"\n' > "$tree/rest/koxadapterpages.cpp"
    if check "$tree" > "$tree/out"; then
        echo "check-folders self-test: a planted include upward passed"
        return 1
    fi
    grep -q 'rest/koxadapterpages.cpp:1: includes "resources/zqtoolsns.h": folder rest lies below resources' "$tree/out" || {
        echo "check-folders self-test: the breach was not named:"
        cat "$tree/out"
        return 1
    }
    rm "$tree/rest/koxadapterpages.cpp"
    mkdir "$tree/newfolder"
    : > "$tree/newfolder/a.h"
    if check "$tree" > /dev/null; then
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
if check "$root"; then
    echo "check-folders: the folders of $root include one way"
else
    echo "check-folders: an include runs upward (the folder order is in docs/ARCHITECTURE.md, \"The folders of the service\")"
    exit 1
fi

#!/bin/sh
# Checks the "never" rules of docs/ARCHITECTURE.md that a grep can see:
# check-rules.sh [TREE]. Each finding names its rule and the guide's section;
# any finding fails. Exceptions are lines of scripts/check-rules.allow
# ("rule|path|text the line holds|why"). A further rule is one more block
# at the end: a pattern, the folders it looks at, its name and section.
# shellcheck disable=SC2086,SC2016 # $program is a list of folders; the awk programs are quoted whole
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=${1:-$here/..}
cd "$tree"
allow=scripts/check-rules.allow
[ -f "$allow" ] || allow=/dev/null
found=$(mktemp)
hits=$(mktemp)
all=$(mktemp)
trap 'rm -f "$found" "$hits" "$hits.arguments" "$hits.names" "$all"' EXIT
find common service controllerlib tests -type f \( -name '*.cpp' -o -name '*.h' \) 2> /dev/null | sort > "$all"

# The sources of the given folders, one per line.
sources()
{
    for dir in "$@"; do
        grep -F "$dir/" "$all" | grep "^$dir/" || true
    done
}

# Reports each "path:line:text" of $hits unless a comment line or allowed.
report()
{
    rule=$1
    section=$2
    what=$3
    awk -v rule="$rule" -v section="$section" -v what="$what" -v allow="$allow" '
        BEGIN {
            while ((getline entry < allow) > 0) {
                if (entry ~ /^#/ || entry !~ /\|/)
                    continue
                split(entry, f, "|")
                if (f[1] == rule) {
                    n++
                    paths[n] = f[2]
                    texts[n] = f[3]
                }
            }
        }
        {
            path = $0
            sub(/:.*/, "", path)
            text = $0
            sub(/^[^:]*:[0-9]+:/, "", text)
            if (text ~ /^[ \t]*(\/\/|\*|\/\*)/)
                next
            for (i = 1; i <= n; i++)
                if (path == paths[i] && index(text, texts[i]) > 0)
                    next
            if (!shown++)
                printf "rule %s (docs/ARCHITECTURE.md, \"%s\"): %s\n", rule, section, what
            print "  " $0
        }' "$hits" >> "$found"
}

# grep -E over the sources of the folders after the pattern.
scan()
{
    pattern=$1
    shift
    sources "$@" | xargs -r grep -nHE -- "$pattern" > "$hits" || true
}

program="common/src common/include service/src controllerlib/src controllerlib/include"

# Qt's locks are invisible to ThreadSanitizer.
scan '\bQ(Recursive)?Mutex|QMutexLocker|QReadWriteLock' $program tests
report no-qt-mutex "Threads and locks" "a lock is std::mutex or std::recursive_mutex, never QMutex"

# Every wait and every reading of the time goes through CClock.
scan 'QDateTime::current|QDate::currentDate|QTime::currentTime|_clock::now|gettimeofday|clock_gettime|(^|[^A-Za-z0-9_.>:])(::)?time\((nullptr|NULL|0)?\)|QElapsedTimer|QThread::u?m?sleep|(^|[^A-Za-z0-9_.>:])(::)?(u|nano)?sleep\(|this_thread::sleep' \
    $program
report time-through-clock "Process state and the clock" "time is read and waited for through CClock only"

# Absolute paths are named in FixedPaths (orv/fixedpaths.h, orvctl/fixedpaths.h).
sources $program | grep -v '/fixedpaths\.h$' |
    xargs -r grep -nHE '"/(opt|usr|var|tmp|etc|dev|proc|sys|mnt|media|run|root|vmfs|boot|home|lib|lib64|bin|sbin)([/"%]|$)' \
        > "$hits" || true
report fixed-path-named "Named codes, members and paths" "an absolute path is a constant of FixedPaths"

# Codes are compared, returned and passed by their names: a comparison of a
# result with a number, a returned number, a message code's number (or the
# refusal's, 14) as an argument.
codes=common/include/orv/messagecodes.h
values=$(sed -nE 's/^ *X\(k[A-Za-z0-9]+, ([0-9]+),.*/\1/p; s/^constexpr int k[A-Za-z0-9]+ = ([0-9]+);.*/\1/p' $codes |
    awk '$1 >= 10' | sort -un | tr '\n' '|')
sources service/src | xargs -r grep -nHE "(\\(|, )(14|${values%|})[,)]" | grep -vE '(left|mid|right)\([0-9]+\)|, 16, QLatin1Char' \
    > "$hits.arguments" || true
scan '\b(result|rc|code|outcome|published|status|returnCode|exitCode)[[:space:]]*[!=]=[[:space:]]*[0-9]{2,}\b|lastResult\(\)[[:space:]]*[!=]=[[:space:]]*[0-9]|return [1-9][0-9]{1,2};' \
    common/src service/src
cat "$hits.arguments" >> "$hits"
rm -f "$hits.arguments"
report code-by-name "Errors, results and messages" "a result or message code is compared, returned and passed by its name"

# A code has one name: the code headers' names are not defined again, a
# message code's value is not given a name in two files, and the refusal
# (14) is CCommandExecutor::kNotAllowed alone.
names=$( (sed -nE 's/^ *X\((k[A-Za-z0-9]+), [0-9]+,.*/\1/p' $codes
    sed -nE 's/^ *(static )?constexpr int (k[A-Za-z0-9]+) = .*/\2/p' $codes service/src/rest/restresult.h) | sort -u |
    tr '\n' '|')
sources common/src common/include service/src | grep -vE "^($codes|service/src/rest/restresult.h|service/src/commands/commandexecutor.h)$" |
    xargs -r grep -nHE "constexpr int (${names%|}) =|constexpr int k[A-Za-z0-9_]+ = \(?14\)?;" > "$hits" || true
sources common/src common/include service/src | grep -v "^$codes$" |
    xargs -r grep -nHE "constexpr int k[A-Za-z0-9_]+ = \(?(${values%|})\)?;" |
    awk '{ line = $0; sub(/^[^:]*:[0-9]+:[ \t]*(static )?/, "", line); file = $0; sub(/:.*/, "", file)
           all[NR] = $0; key[NR] = line; if (!((line, file) in seen)) { seen[line, file] = 1; files[line]++ } }
         END { for (i = 1; i <= NR; i++) if (files[key[i]] > 1) print all[i] }' >> "$hits"
report code-named-once "Named codes, members and paths" "a code is named once, in orv/messagecodes.h or rest/restresult.h"

# Member names come from their page's header (*members.h): no source spells
# one again as a constant of its own.
sources common/src service/src | grep 'members\.h$' | xargs -r awk '
    /^namespace [A-Za-z]+Members \{/ { inside = 1 }
    /^\}/ { inside = 0 }
    inside && match($0, /QStringLiteral\("[^"]+"\)/) { print substr($0, RSTART + 16, RLENGTH - 18) }' |
    sort -u > "$hits.names"
sources common/src service/src | grep -v -e 'members\.h$' -e '^common/src/constants/' | xargs -r grep -nHE 'const QString k[A-Za-z0-9_]+ = QStringLiteral\("[^"]+"\);' |
    awk -v names="$hits.names" '
        BEGIN { while ((getline n < names) > 0) member[n] = 1 }
        { text = $0; sub(/.*QStringLiteral\("/, "", text); sub(/"\);.*/, "", text); if (text in member) print }' \
        > "$hits"
rm -f "$hits.names"
report member-from-header "Named codes, members and paths" "a member name is used from its members header, never declared again"

# A range-for over a member of a temporary (for (x : f()["key"])) runs over
# a dangling reference: the temporary ends before the loop's first round.
sources $program tests | xargs -r awk '
    FNR == 1 { open = 0 }
    !open && /(^|[^A-Za-z0-9_])for[ \t]*\(/ { open = 1; head = ""; at = FNR; first = $0; depth = 0 }
    open {
        head = head " " $0
        depth += gsub(/\(/, "(", $0) - gsub(/\)/, ")", $0)
        if (depth <= 0 || FNR - at > 4) {
            open = 0
            sub(/^[^(]*for[ \t]*\(/, "", head)
            # Up to the parenthesis that closes the for.
            level = 1
            for (i = 1; i <= length(head) && level > 0; i++) {
                c = substr(head, i, 1)
                level += (c == "(") - (c == ")")
            }
            head = substr(head, 1, i - 2)
            if (head !~ /;/ && match(head, /[^:]:[^:]/)) {
                range = substr(head, RSTART + 2)
                sub(/^[ \t]+/, "", range)
                if (range ~ /^\{/)
                    next
                if (range ~ /\)[ \t]*\[/ || range ~ /\)[ \t]*\.[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*([^A-Za-z0-9_(< \t]|$)/)
                    printf "%s:%d:%s\n", FILENAME, at, first
            }
        }
    }' > "$hits"
report no-range-for-over-temporary-member "Test seams" \
    "a range-for runs over a named value or a whole temporary, never over a member of a temporary"

# The service's folders include one way: the order and its include check
# are check-folders.sh's.
if ! sh "$here/check-folders.sh" service/src > "$hits" 2>&1; then
    printf 'rule folders-one-way (docs/ARCHITECTURE.md, "The folders of the service"): %s\n' \
        "a service folder includes headers of its own folder and of those below it only" >> "$found"
    grep -v '^check-folders:' "$hits" | sed 's/^/  /' >> "$found"
fi

if [ -s "$found" ]; then
    cat "$found"
    echo "check-rules: the rules above are broken (exceptions: scripts/check-rules.allow)"
    exit 1
fi
echo "check-rules: every rule holds"

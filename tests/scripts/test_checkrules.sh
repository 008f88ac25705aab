#!/bin/sh
# scripts/check-rules.sh passes on the tree and fails on one planted breach
# of each rule, naming the rule, the guide's section and the planted line;
# a comment and an allowed exception pass. test_checkrules.sh SOURCE_DIR
set -eu
source=$1
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/scripts"
cp -R "$source/common" "$source/service" "$source/controllerlib" "$source/tests" "$copy/"
cp "$source/scripts/check-rules.sh" "$source/scripts/check-rules.allow" "$source/scripts/check-folders.sh" "$copy/scripts/"
failures=0

fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! out=$(sh "$copy/scripts/check-rules.sh" "$copy" 2>&1); then
    fail "the tree itself breaks a rule:"
    printf '%s\n' "$out"
fi

# plant RULE SECTION FILE LINE...: the lines appended to FILE must fail RULE.
plant()
{
    rule=$1
    section=$2
    file=$3
    shift 3
    cp "$copy/$file" "$copy/$file.kept"
    printf '%s\n' "$@" >> "$copy/$file"
    if out=$(sh "$copy/scripts/check-rules.sh" "$copy" 2>&1); then
        fail "$rule passed a planted breach in $file: $*"
    elif ! printf '%s\n' "$out" | grep -qF "rule $rule (docs/ARCHITECTURE.md, \"$section\")"; then
        fail "$rule not named with its section for $file: $out"
    elif ! printf '%s\n' "$out" | grep -qF "  $file:"; then
        fail "$rule did not name $file: $out"
    fi
    mv "$copy/$file.kept" "$copy/$file"
}

# passes FILE LINE...: the lines appended to FILE break no rule.
passes()
{
    file=$1
    shift
    cp "$copy/$file" "$copy/$file.kept"
    printf '%s\n' "$@" >> "$copy/$file"
    out=$(sh "$copy/scripts/check-rules.sh" "$copy" 2>&1) || fail "refused in $file: $* ($out)"
    mv "$copy/$file.kept" "$copy/$file"
}

plant no-qt-mutex "Threads and locks" common/src/database/dbconnection.cpp 'QMutex g_planted;'
plant no-qt-mutex "Threads and locks" tests/common/database/test_dbconnection.cpp '#include <QMutexLocker>'
plant time-through-clock "Process state and the clock" service/src/commands/exportconfigcommandexecutor.cpp \
    'const QDateTime g_planted = QDateTime::currentDateTime();'
plant time-through-clock "Process state and the clock" common/src/logging/logger.cpp \
    'qint64 planted() { return QDateTime::currentMSecsSinceEpoch(); }'
plant time-through-clock "Process state and the clock" common/src/platform/globalconsole.cpp \
    'void planted() { ::sleep(1); }'
plant fixed-path-named "Named codes, members and paths" service/src/staging/stagecommandexecutorimage.cpp \
    'const QString kPlanted = QStringLiteral("/mnt/boot");'
plant fixed-path-named "Named codes, members and paths" controllerlib/src/blob/vmoblob.cpp \
    'const char* planted = "/dev/urandom";'
plant code-by-name "Errors, results and messages" service/src/rest/koxadapterregistration.cpp \
    'bool planted(int result) { return result != 0 && result != 19; }'
plant code-by-name "Errors, results and messages" common/src/records/chintentjoinedquery.cpp \
    'bool planted(CDBStatement* stmt) { return stmt->lastResult() == 101; }'
plant code-by-name "Errors, results and messages" service/src/deploy/installcommandexecutor.cpp \
    'int planted(CCommandExecutor& e) { return setDeployFailed(e, false, 109, {}); }'
plant code-named-once "Named codes, members and paths" service/src/commands/setcommandexecutor.cpp \
    'constexpr int kRefused = 14;'
plant code-named-once "Named codes, members and paths" service/src/commands/stopcommandexecutor.cpp \
    'constexpr int kQueuedUpdateInProgress = 85;'
cp "$copy/service/src/staging/stagecommandexecutorcopy.cpp" "$copy/service/src/staging/kept.cpp"
echo 'constexpr int kNoAdditional = 109;' >> "$copy/service/src/staging/stagecommandexecutorcopy.cpp"
plant code-named-once "Named codes, members and paths" service/src/staging/stagecommandexecutorengine.cpp \
    'constexpr int kNoAdditional = 109;'
mv "$copy/service/src/staging/kept.cpp" "$copy/service/src/staging/stagecommandexecutorcopy.cpp"
plant member-from-header "Named codes, members and paths" service/src/commands/quillanestatuscommandexecutor.cpp \
    'const QString kPlanted = QStringLiteral("UpdatableBy");'
plant member-from-header "Named codes, members and paths" service/src/resources/vmoinstallsetcomponent.cpp \
    'const QString kPlanted = QStringLiteral("targetGUIDs");'
plant folders-one-way "The folders of the service" service/src/rest/restjson.cpp '#include "app/zqtoolsapplication.h"'
# The breach is put together here, so that this script itself holds none.
member='["devices"]'
plant no-range-for-over-temporary-member "Test seams" tests/service/rest/test_virtualmedia.cpp \
    'void planted(orvtest::ControllerSimulator* sim) {' \
    "    for (const Json::Value& d : sim->virtualMedia()$member) EXPECT_TRUE(d.isObject());" '}'
plant no-range-for-over-temporary-member "Test seams" tests/service/rest/test_virtualmedia.cpp \
    'void planted(orvtest::ControllerSimulator* sim) {' '    for (const Json::Value& d :' \
    '         sim->virtualMedia().devices)' '        EXPECT_TRUE(d.isObject());' '}'

# What the rules leave alone: comments, allowed exceptions, a named code, a
# range over a whole temporary or a braced list.
passes common/src/database/dbconnection.cpp '// Not QMutex: ThreadSanitizer cannot see it.'
passes service/src/install/installcomponentlog.cpp 'bool planted(int code) { return code == 127; }'
passes service/src/rest/koxadapterregistration.cpp \
    'bool planted(int result) { return result != RestResult::kOk && result != RestResult::kNoContent; }'
passes tests/service/rest/test_virtualmedia.cpp \
    'void planted(const QString& dir) {' '    for (const QString& name : QDir(dir).entryList())' '        EXPECT_FALSE(name.isEmpty());' \
    '    for (const QString& name : {QDir(dir).path(), QDir(dir).absolutePath()})' '        EXPECT_FALSE(name.isEmpty());' '}'

[ "$failures" -eq 0 ] || exit 1
echo "check-rules: each rule fails on its planted breach"

#include "platform/childprocess.h"

#include "orv/fixedpaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>

#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Rounds of killing: each round ends the processes seen, whose children
// then show up under the child in the next one.
constexpr int kKillRounds = 1000;

// Parent of each live process (zombies left out), from /proc.
QHash<pid_t, pid_t> liveParents()
{
    QHash<pid_t, pid_t> parents;
    const QStringList names =
        QDir(QString::fromLatin1(FixedPaths::kProcDir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool numeric = false;
        const pid_t pid = pid_t(name.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QString::fromLatin1(FixedPaths::kProcessStatPattern).arg(name));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(0) == "X")
            continue;
        parents.insert(pid, pid_t(fields.at(1).toInt()));
    }
    return parents;
}

QList<pid_t> liveDescendants(pid_t root)
{
    const QHash<pid_t, pid_t> parents = liveParents();
    QMultiHash<pid_t, pid_t> children;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it)
        children.insert(it.value(), it.key());
    QList<pid_t> found;
    QList<pid_t> pending{root};
    while (!pending.isEmpty()) {
        const pid_t parent = pending.takeLast();
        for (auto it = children.constFind(parent); it != children.cend() && it.key() == parent; ++it) {
            found << it.value();
            pending << it.value();
        }
    }
    return found;
}

}  // namespace

CChildProcess::~CChildProcess()
{
    killTree();
}

void CChildProcess::killTree()
{
    const pid_t pid = pid_t(processId());
    if (pid <= 0 || state() == QProcess::NotRunning)
        return;
    // Stopped, the child starts nothing new; it stays alive to adopt the
    // orphans until the last descendant is gone.
    ::kill(pid, SIGSTOP);
    for (int round = 0; round < kKillRounds; ++round) {
        const QList<pid_t> descendants = liveDescendants(pid);
        if (descendants.isEmpty())
            break;
        for (pid_t descendant : descendants)
            ::kill(descendant, SIGKILL);
        ::sched_yield();
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    waitForFinished(5000);
}

void CChildProcess::setupChildProcess()
{
    ::setpgid(0, 0);
    // Kept across exec: orphans of the descendants come to the child, not
    // to init, so the tree stays whole under it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

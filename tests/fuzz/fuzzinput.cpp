/*
 * Stops a failed check, writes inputs to disk, and shuts the machine's trees off from a target
 * whose parser creates files. keepFilesPrivate does the last in a fixed order: it binds the
 * fuzzer's own directories onto themselves, walks the mount table turning the rest read-only,
 * probes the result, enters the working directory again and creates the private one.
 * PrivateWorkingDirectory only enters that folder, so keepFilesPrivate has to run before the first
 * one is constructed. Errors end in fail(), which aborts, so no step goes on after a failed one.
 */
#include "fuzzinput.h"
#include "readonlymount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvfuzz {

namespace {

constexpr char kPrivateWorkingDirectory[] = "/tmp/fuzz-work";

// A mount point of /proc/self/mountinfo with its octal escapes undone.
std::string unescape(const std::string& field)
{
    // The table writes a space in a path as \040, which gives 0 * 64 + 4 * 8 + 0 = 32. A backslash
    // with fewer than three characters after it is copied as it stands.
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Gives an empty string for a path that does not resolve. With a null buffer realpath allocates
// the result, so it is freed here once copied.
std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string out = resolved;
    std::free(resolved);
    return out;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the fuzzer writes to: corpus directories, the artifact directory,
// and the working directory (the logs of -jobs).
std::set<std::string> fuzzerOutputs(int argc, char** argv)
{
    std::set<std::string> out;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd))
        out.insert(cwd);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string path;
        for (const char* option : {"-artifact_prefix=", "-exact_artifact_path="})
            if (a.rfind(option, 0) == 0) {
                path = a.substr(std::strlen(option));
                // The prefix may be a directory or the start of a file name: "out/crash-" is cut
                // to "out/", and "crash-" without a slash means the current directory.
                if (!isDirectory(path))
                    path = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
            }
        // Other arguments count only when they name an existing directory, so a single input file
        // to replay adds nothing.
        if (path.empty() && !a.empty() && a[0] != '-' && isDirectory(a))
            path = a;
        // Resolved, because the result is compared with mount points, which hold no symbolic
        // links. The set also folds two spellings of one directory into one bind mount.
        const std::string resolved = path.empty() ? std::string() : realPath(path);
        if (!resolved.empty())
            out.insert(resolved);
    }
    return out;
}

// The character after the prefix decides: "/tmp/ab" starts with "/tmp/a" but is not within it. "/"
// needs its own case, since its slash is already part of the prefix.
bool within(const std::string& path, const std::string& top)
{
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           (top == "/" || path[top.size()] == '/'));
}

}  // namespace

void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

void writeFile(const QString& path, const uint8_t* data, size_t size)
{
    // Truncate drops the tail of a longer earlier input at the same path. A short write counts as
    // a failure too.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        fail("cannot write the input's file", path);
}

QString scratchFolder()
{
    // Static, so every call in the process hands out the same folder, made at the first call.
    static QTemporaryDir folder;
    if (!folder.isValid())
        fail("no scratch folder");
    return folder.path();
}

void requireSandbox()
{
    if (qEnvironmentVariable("ORV_SANDBOX") != QLatin1String("1"))
        fail("run this target through the sandbox (tests/orvsandbox)");
}

void keepFilesPrivate(int argc, char** argv)
{
    requireSandbox();
    const std::set<std::string> writable = fuzzerOutputs(argc, argv);
    // Each its own mount, so that the tree around it can turn read-only.
    for (const std::string& path : writable)
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail("cannot keep a fuzzer directory writable", QString::fromStdString(path));
    // Opened after the binds above, so the table already lists them and the keep test below spares
    // them.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // The fifth field is the mount point.
        size_t at = 0;
        // Leaves at on the space before the fifth field: for "36 35 98:0 / /mnt rw" it stops at 2,
        // 5, 10 and then 12.
        for (int field = 0; field < 4 && at != std::string::npos; ++field)
            at = line.find(' ', at + (field ? 1 : 0));
        if (at == std::string::npos)
            continue;
        // Split first and unescape after, or a space inside a path would look like the end of the
        // field.
        const size_t end = line.find(' ', at + 1);
        const std::string point = unescape(line.substr(at + 1, end - at - 1));
        // The sandbox's own: its root, /etc and /usr/local; /proc is no tree.
        if (point == "/" || point == "/etc" || point == "/usr/local" || within(point, "/proc"))
            continue;
        // Spares the writable directories and whatever is mounted below them. A mount that merely
        // contains one is still turned read-only, while the bind on top of it stays writable.
        bool keep = false;
        for (const std::string& path : writable)
            keep = keep || within(point, path);
        // A mount point that cannot be queried by its path is passed over rather than treated as
        // an error.
        struct statvfs st;
        if (keep || ::statvfs(point.c_str(), &st) != 0)
            continue;
        if (!orvtest::remountReadOnly(point.c_str()))
            fail("cannot make a tree of the machine read-only", QString::fromStdString(point));
    }
    // The machine's trees refuse a new directory now.
    if (::mkdir("/usr/.orv-fuzz-probe", 0700) == 0) {
        ::rmdir("/usr/.orv-fuzz-probe");
        fail("the machine's trees are still writable");
    }
    // The working directory taken again by its path: the one the process
    // held is on the tree that just turned read-only.
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(cwd) != 0)
        fail("cannot enter the working directory again");
    QDir().mkpath(QString::fromLatin1(kPrivateWorkingDirectory));
}

// The initializer opens the old directory before the body leaves it. Holding a descriptor means
// the way back needs no path lookup, and O_CLOEXEC keeps it from programs started meanwhile.
PrivateWorkingDirectory::PrivateWorkingDirectory() : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (previous_ < 0 || ::chdir(kPrivateWorkingDirectory) != 0)
        fail("cannot enter the private working directory");
}

PrivateWorkingDirectory::~PrivateWorkingDirectory()
{
    // Going on from the wrong directory would make later relative paths land elsewhere, so this
    // stops the process even from a destructor.
    if (::fchdir(previous_) != 0)
        fail("cannot return to the working directory");
    ::close(previous_);
}

}  // namespace orvfuzz

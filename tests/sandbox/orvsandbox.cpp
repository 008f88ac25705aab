// Runs one command in a private root so that the fixed paths of the agent
// ("/opt/orv", "/usr/local/orv", "/var/run", "/var/log", "/tmp", "/media",
// "/mnt", "/root", "/dev", "/etc", "/vmfs/...") are fresh, writable and never
// the real machine's. Each run gets its own tmpfs, so runs can go in parallel
// and leave nothing behind. When one of them cannot be made private the
// sandbox stops (status 125) rather than run on the machine's own.
//
//   orvsandbox [--stage DIR] [--tools DIR] [--keep PATH]... [--etc DIR] [--] command [args...]
//
// --etc names the directory seen (copy-on-write) at /etc, the machine's /etc
// by default. Isolation for tests, not a security boundary.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef ORV_STAGE_DIR
#define ORV_STAGE_DIR ""
#endif
#ifndef ORV_TOOLS_DIR
#define ORV_TOOLS_DIR ""
#endif
#ifndef ORV_KEEP_DIRS
#define ORV_KEEP_DIRS ""
#endif

namespace {

const char* kNewRoot = "/run";  // private in the sandbox anyway, so a safe mount point

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "orvsandbox: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(125);
}

[[noreturn]] void refuse(const std::string& why)
{
    std::fprintf(stderr, "orvsandbox: %s\n", why.c_str());
    std::exit(125);
}

void writeFile(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die("write " + path);
    ::close(fd);
}

void makeDirs(const std::string& path, mode_t mode = 0755)
{
    std::string sofar;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        sofar = path.substr(0, pos);
        if (sofar.empty())
            continue;
        if (::mkdir(sofar.c_str(), mode) != 0 && errno != EEXIST)
            die("mkdir " + sofar);
    }
}

void bindInto(const std::string& source, const std::string& target, bool recursive = true)
{
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        makeDirs(target);
    } else {
        int fd = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            die("create " + target);
        ::close(fd);
    }
    unsigned long flags = MS_BIND | (recursive ? MS_REC : 0);
    if (::mount(source.c_str(), target.c_str(), nullptr, flags, nullptr) != 0)
        die("bind " + source);
}

bool isPrivateTop(const std::string& name)
{
    static const char* const names[] = {"opt", "run", "tmp", "media", "mnt", "root", "dev", "vmfs", "var", "etc"};
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// Recreates every entry of a real directory in the new root: symlinks as
// symlinks, the rest bound in, except the names that are to stay private.
void mirrorDir(const std::string& realDir, const std::string& newDir, bool (*skip)(const std::string&))
{
    DIR* dir = ::opendir(realDir.empty() ? "/" : realDir.c_str());
    if (!dir)
        die("opendir " + realDir);
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || skip(name))
            continue;
        std::string src = realDir + "/" + name;
        std::string dst = newDir + "/" + name;
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = ::readlink(src.c_str(), buf, sizeof buf - 1);
            if (n < 0)
                die("readlink " + src);
            buf[n] = 0;
            if (::symlink(buf, dst.c_str()) != 0)
                die("symlink " + dst);
        } else {
            bindInto(src, dst);
        }
    }
    ::closedir(dir);
}

void mountTmpfs(const std::string& target, const char* options)
{
    makeDirs(target);
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options) != 0)
        die("mount tmpfs on " + target);
}

// A private copy-on-write view of a directory: its entries are the lower
// directory's, and what is added or changed (a CA file, say) stays in the
// run's tmpfs. There is no fallback: binding the machine's directory in its
// place would let tests write into the machine's trust path.
void overlayDir(const std::string& lowerDir, const std::string& target, const std::string& workBase)
{
    const std::string upper = workBase + "/upper", work = workBase + "/work";
    makeDirs(upper);
    makeDirs(work);
    makeDirs(target);
    const std::string options = "lowerdir=" + lowerDir + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0)
        refuse("cannot put a private overlay of " + lowerDir + " at /etc (" + std::strerror(errno) +
               "); not running with the machine's /etc writable");
}

// A private /dev: the device nodes that programs use are the machine's,
// each bound in on its own, so that none can be removed or replaced from
// inside; anything else made there stays in the run. Terminals come from a
// devpts of the run's own (a bound ptmx finds no pts beside it).
void privateDev(const std::string& dev)
{
    mountTmpfs(dev, "mode=0755");
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"})
        bindInto(std::string("/dev/") + node, dev + "/" + node, false);
    makeDirs(dev + "/pts");
    if (::mount("devpts", (dev + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620") != 0)
        die("mount devpts");
    mountTmpfs(dev + "/shm", "mode=1777");
    static const char* const links[][2] = {{"ptmx", "pts/ptmx"},
                                           {"fd", "/proc/self/fd"},
                                           {"stdin", "/proc/self/fd/0"},
                                           {"stdout", "/proc/self/fd/1"},
                                           {"stderr", "/proc/self/fd/2"}};
    for (const auto& link : links)
        if (::symlink(link[1], (dev + "/" + link[0]).c_str()) != 0)
            die(std::string("symlink /dev/") + link[0]);
}

bool skipVarEntry(const std::string& name)
{
    // log, zq: the update engine's folders under /var/log and /var/zq are
    // the program's own.
    return name == "tmp" || name == "mrd" || name == "run" || name == "log" || name == "zq";
}

void copyTree(const std::string& from, const std::string& to)
{
    makeDirs(to);
    DIR* dir = ::opendir(from.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string src = from + "/" + name, dst = to + "/" + name;
        struct stat st;
        if (::stat(src.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            copyTree(src, dst);
            continue;
        }
        int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
        int out = ::open(dst.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, st.st_mode & 07777);
        if (in < 0 || out < 0)
            die("copy " + src);
        char buf[65536];
        ssize_t n;
        while ((n = ::read(in, buf, sizeof buf)) > 0)
            if (::write(out, buf, n) != n)
                die("copy " + dst);
        ::close(in);
        ::close(out);
    }
    ::closedir(dir);
}

void enterNamespaces()
{
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            die("unshare");
        return;
    }
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        die("unshare (user)");
    writeFile("/proc/self/setgroups", "deny");
    writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

std::vector<std::string> splitKeep(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A kept path that lies in a private area (a build tree under /tmp, say) is
// bound in at the same path; elsewhere it is visible already.
void keepPath(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/')
        return;
    std::string top =
        path.substr(1, path.find('/', 1) == std::string::npos ? std::string::npos : path.find('/', 1) - 1);
    if (!isPrivateTop(top) || top == "run")
        return;
    // A whole private directory stays private: a command started in /root
    // or /tmp starts in the sandbox's own.
    if (path.find_first_not_of('/', top.size() + 1) == std::string::npos)
        return;
    bindInto(path, kNewRoot + path);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string stage = ORV_STAGE_DIR;
    std::string tools = ORV_TOOLS_DIR;
    std::vector<std::string> keep = splitKeep(ORV_KEEP_DIRS);
    std::string etc = "/etc";
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if ((a == "--stage" || a == "--tools" || a == "--keep" || a == "--etc") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--stage")
                stage = v;
            else if (a == "--tools")
                tools = v;
            else if (a == "--etc")
                etc = v;
            else
                keep.push_back(v);
            continue;
        }
        break;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: orvsandbox [--stage DIR] [--tools DIR] [--keep PATH]... [--etc DIR] [--] command "
                             "[args...]\n");
        return 125;
    }
    char cwdBuf[4096];
    std::string cwd = ::getcwd(cwdBuf, sizeof cwdBuf) ? cwdBuf : "/";
    keep.push_back(cwd);

    enterNamespaces();
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("make / private");
    if (::mount("tmpfs", kNewRoot, "tmpfs", 0, "mode=0755") != 0)
        die("mount tmpfs");
    const std::string root = kNewRoot;

    mirrorDir("", root, isPrivateTop);
    overlayDir(etc, root + "/etc", root + "/.sandbox/etc");
    mountTmpfs(root + "/mnt", "mode=0755");
    mountTmpfs(root + "/root", "mode=0700");
    privateDev(root + "/dev");
    makeDirs(root + "/var");
    mirrorDir("/var", root + "/var", skipVarEntry);
    if (::symlink("../run", (root + "/var/run").c_str()) != 0)
        die("symlink /var/run");
    for (const char* d :
         {"/opt/orv/bin", "/opt/orv/data", "/opt/orv/tmp", "/opt/orv/vital", "/opt/orv/config", "/run/lock", "/media",
          "/var/mrd", "/var/log", "/vmfs/devices/char/vmkdriver", "/vmfs/devices/char/mem", "/.sandbox/usrlocal/orv"})
        makeDirs(root + d);
    for (const char* d : {"/tmp", "/var/tmp"}) {
        makeDirs(root + d);
        ::chmod((root + d).c_str(), 01777);
    }
    // /usr/local comes from the real /usr; put a private one over it.
    if (::mount((root + "/.sandbox/usrlocal").c_str(), (root + "/usr/local").c_str(), nullptr, MS_BIND, nullptr) != 0)
        die("bind /usr/local");

    if (!stage.empty()) {
        bindInto(stage + "/bin/orv", root + "/opt/orv/bin/orv", false);
        copyTree(stage + "/data", root + "/opt/orv/data");
    }
    for (const std::string& k : keep)
        keepPath(k);

    if (::chroot(root.c_str()) != 0)
        die("chroot");
    if (::chdir(cwd.c_str()) != 0 && ::chdir("/") != 0)
        die("chdir");

    std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/local/bin:/usr/bin:/bin";
    if (!tools.empty())
        path = tools + ":" + path;
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("ORV_SANDBOX", "1", 1);
    ::setenv("ORV_TOOL_JOURNAL", "/tmp/orv-tools.journal", 1);
    ::setenv("ORV_FAKE_DIR", "/tmp/orv-fake", 1);
    ::setenv("TMPDIR", "/tmp", 1);

    ::execvp(argv[i], argv + i);
    die(std::string("exec ") + argv[i]);
}

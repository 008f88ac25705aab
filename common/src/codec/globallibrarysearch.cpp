// Locating system libraries by base name and looking up their symbols.
#include "orv/globallibrarysearch.h"

#include "orv/fixedpaths.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

QString multiarchLibraryDirectory()
{
#if defined(__x86_64__)
    return QString::fromLatin1(FixedPaths::kX8664MultiarchLibDir);
#elif defined(__aarch64__)
    return QString::fromLatin1(FixedPaths::kAarch64MultiarchLibDir);
#elif defined(__i386__)
    return QString::fromLatin1(FixedPaths::kI386MultiarchLibDir);
#else
    return QString();
#endif
}

}  // namespace

QStringList CGlobal::librarySearchDirectories()
{
    QStringList directories{QString::fromLatin1(FixedPaths::kLib64Dir), QString::fromLatin1(FixedPaths::kUsrLib64Dir)};
    const QString multiarch = multiarchLibraryDirectory();
    if (!multiarch.isEmpty())
        directories.append(multiarch);
    return directories;
}

// The directory is read once by name (a multiarch one holds over a thousand
// entries); only the names that match are looked at further.
int CGlobal::findLibrary(const QString& baseName, QStringList& candidates, const QStringList& directories)
{
    // Only the exact base name: "libssl3.so" of another crypto stack never matches "libssl.so*".
    const QByteArray patterns[] = {QFile::encodeName(baseName + QStringLiteral(".so.*")),
                                   QFile::encodeName(baseName + QStringLiteral(".so"))};
    const QByteArray prefix = QFile::encodeName(baseName);
    QMap<QString, QString> pathByName;
    for (const QString& directory : directories) {
        DIR* dir = ::opendir(QFile::encodeName(directory).constData());
        if (!dir)
            continue;
        const QString folder = QDir::cleanPath(QDir(directory).absolutePath());
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (::strncasecmp(name, prefix.constData(), size_t(prefix.size())) != 0)
                continue;
            // Names matched without regard to case.
            if (::fnmatch(patterns[0].constData(), name, FNM_CASEFOLD) != 0 &&
                ::fnmatch(patterns[1].constData(), name, FNM_CASEFOLD) != 0)
                continue;
            const QString fileName = QFile::decodeName(name);
            const QString path =
                folder.endsWith(QLatin1Char('/')) ? folder + fileName : folder + QLatin1Char('/') + fileName;
            // Files and links to files.
            struct stat status {};
            if (pathByName.contains(fileName) || ::stat(QFile::encodeName(path).constData(), &status) != 0 ||
                !S_ISREG(status.st_mode))
                continue;
            pathByName.insert(fileName, path);
        }
        ::closedir(dir);
    }
    if (pathByName.isEmpty())
        return 1;
    candidates = pathByName.values();  // QMap iterates in case-sensitive key order
    return 0;
}

void* CGlobal::lookUpSymbol(void* handle, const char* symbol, QString& error)
{
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (!address) {
        const char* text = ::dlerror();
        error = text ? QString::fromLocal8Bit(text) : QString();
    }
    return address;
}

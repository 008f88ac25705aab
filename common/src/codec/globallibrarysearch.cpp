// Locating system libraries by base name and looking up their symbols.
#include "orv/globallibrarysearch.h"

#include "orv/fixedpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <dlfcn.h>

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

int CGlobal::findLibrary(const QString& baseName, QStringList& candidates, const QStringList& directories)
{
    // Only the exact base name: "libssl3.so" of another crypto stack never matches "libssl.so*".
    const QStringList filters{baseName + QStringLiteral(".so.*"), baseName + QStringLiteral(".so")};
    QMap<QString, QString> pathByName;
    for (const QString& directory : directories) {
        QDir dir(directory);
        // Files and links to files, names matched without regard to case.
        for (const QFileInfo& info : dir.entryInfoList(filters, QDir::Files, QDir::Name)) {
            if (!pathByName.contains(info.fileName()))
                pathByName.insert(info.fileName(), QDir::cleanPath(info.absoluteFilePath()));
        }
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

// CGlobal: finding a system library on disk and binding its entry points by
// name. Shared by the program's crypto binding and the controller access
// library's TLS binding, so both look in the same places the same way.
#pragma once

#include <QString>
#include <QStringList>

namespace CGlobal {

// The directories searched, in order: the 64-bit library directories and the
// multiarch one of this build.
QStringList librarySearchDirectories();

// Full paths of the files "<baseName>.so" and "<baseName>.so.*" (names matched
// without regard to case; the first directory that has a name wins), sorted by
// file name so that the newest version comes last. 0, or 1 when there is none
// (the list is then left as it was).
int findLibrary(const QString& baseName, QStringList& candidates, const QStringList& directories);

// The address of a symbol of an open library, or null with the loader's
// error text.
void* lookUpSymbol(void* handle, const char* symbol, QString& error);

// The same, into a function pointer of the symbol's own type.
template <typename Pointer> bool lookUpSymbol(void* handle, const char* symbol, Pointer& pointer, QString& error)
{
    void* address = lookUpSymbol(handle, symbol, error);
    pointer = reinterpret_cast<Pointer>(address);
    return address != nullptr;
}

}  // namespace CGlobal

// A file only its owner may read, replaced whole: the new content goes 0600
// into a temporary file in the same directory, is synced, and takes the
// file's place only at commit(), so a failure at any step keeps the old
// file. The directory is made 0700 when missing and loses group and other
// access otherwise. Neither is reached through a symbolic link: a link at
// the file's place is replaced, never followed, and a linked directory is
// refused.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class CReplacementFile;

class CPrivateFile
{
public:
    explicit CPrivateFile(const QString& path);
    // Cancels what was staged and not committed.
    ~CPrivateFile();
    CPrivateFile(const CPrivateFile&) = delete;
    CPrivateFile& operator=(const CPrivateFile&) = delete;

    // Writes and syncs the content beside the file; false leaves nothing
    // behind and the file as it was.
    bool stage(const QByteArray& content);
    // Renames the staged content over the file and syncs the directory;
    // false keeps the old file.
    bool commit();
    void cancel();
    // errno of the first failure, 0 when none.
    int error() const { return m_error; }

    // stage() and commit() at once.
    static bool write(const QString& path, const QByteArray& content);
    // Removes the temporary files that staging the file left behind in a
    // process killed before its commit: regular files of this process's user
    // in the file's directory, named as staging names them. Only where the
    // file's writers exclude each other, as another's staged file would go
    // too. The number removed.
    static int removeStaleParts(const QString& path);

private:
    bool fail(int error);

    QString m_path;
    int m_directoryFd = -1;
    std::unique_ptr<CReplacementFile> m_file;
    int m_error = 0;
};

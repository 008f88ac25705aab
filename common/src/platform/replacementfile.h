// A file written beside its place and renamed over it only when every byte
// reached the disk, so that a full or failing file system keeps the old file.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

class CReplacementFile
{
public:
    // The file `name` inside the directory that `directoryFd` refers to; the
    // descriptor stays the caller's and must outlive this object.
    CReplacementFile(int directoryFd, const QByteArray& name);
    ~CReplacementFile();
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    // The new file gets exactly these permission bits instead of the old
    // file's; call before open().
    void setPermissions(unsigned int mode) { m_mode = int(mode & 07777); }
    // Creates the temporary file; false when it cannot be made.
    bool open();
    // Appends all bytes or fails; after one failure every later call fails.
    bool write(const char* data, size_t size);
    // Brings what was written to the disk; false as for write().
    bool sync();
    // Flushes, closes and renames over the target; false leaves the target
    // as it was and the temporary file removed.
    bool commit();
    // Drops the temporary file; the target stays as it was.
    void cancel();
    // errno of the first failure, 0 when none.
    int error() const { return m_error; }

    // The whole content of the file at `path` replaced at once. A link at
    // `path` is followed, so its target is what gets replaced, but only when
    // it belongs to root or the process's user and its folder passes the
    // safe-directory check (CGlobal::isSafePath); any other link fails the
    // call with EPERM and is left as it was.
    static bool replace(const QString& path, const QByteArray& content);

private:
    bool fail();

    int m_directoryFd;
    QByteArray m_name;
    QByteArray m_temporaryName;
    int m_fd = -1;
    int m_error = 0;
    int m_mode = -1;  // -1: the old file's bits
};

// CWalkLock: one walk of the controller's task queue at a time, across the
// agent's processes (the service beside an on-demand deploy). A
// non-blocking flock on "vmoqueuewalk.lock" beside the adapter's
// "vmorest.lock", held while the object lives.
#pragma once

#include <QString>

class CWalkLock
{
public:
    CWalkLock();
    ~CWalkLock();
    CWalkLock(const CWalkLock&) = delete;
    CWalkLock& operator=(const CWalkLock&) = delete;

    // Whether this object holds the lock; false when another walk does or
    // the file cannot be opened (what() says which).
    bool held() const { return m_fd >= 0; }
    const QString& what() const { return m_what; }

    static QString path();

private:
    int m_fd;
    QString m_what;
};

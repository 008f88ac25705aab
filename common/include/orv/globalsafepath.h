// CGlobal: Folders that another local user could have made or changed, and
// the files the agent puts into them. Root bypasses file modes, so every
// staging, temporary or engine folder passes these checks before anything
// is written, run or removed there.
#pragma once

#include <QByteArray>
#include <QString>

namespace CGlobal {

// The empty file that marks a staging folder as one the agent made.
inline constexpr char kStagingMarker[] = ".orvstaging";

// Root or the process's own (effective) user.
bool isTrustedOwner(unsigned int uid);

// The safe-directory check: true when `path` exists and it and every folder
// above it belong to the process's user or to root and cannot be written by
// group or others. A sticky folder of root's (such as /tmp) is allowed above
// the path, never as the path itself. Links on the way are followed: each
// must belong to the process's user or root, and where it leads is checked
// the same way. A relative path counts from the current directory. On false
// `why`, when given, says which part failed and how.
bool isSafePath(const QString& path, QString* why = nullptr);

// The staging-directory check, for every folder the agent stages, unpacks or
// runs components in. The path must be absolute and canonical with no link
// in any part, and must not be "/", a top-level folder, /opt/orv or a folder
// above it, or one of the program's own folders (bin, data, tmp, vital,
// config). With `create` a missing folder is made 0700 (so are missing
// folders above it) and gets the empty marker file ".orvstaging" that says
// it is ours; without it a missing folder is refused. An existing folder
// must belong to the process's user or root: one with the marker that group
// or others may write is narrowed; one without it is taken only when it is
// empty or is one of the program's default staging folders, and then gets
// the marker. Finally the folder passes the safe-directory check. A refusal
// is logged with what to do about it; `why`, when given, says what failed.
bool checkStagingDirectory(const QString& path, bool create, QString* why = nullptr);

// A name that comes from outside (a page, an install set, an engine's report,
// a database) and is used as a file name in one of our folders: one plain
// name, not empty, without "/", not "." or "..", no longer than a file name
// can be, and without control characters (a NUL or a line break included).
// Anything else would reach another folder; callers log and skip it, and
// match a plain name literally, never as a pattern.
bool isPlainFileName(const QString& name);

// Empties a folder that passed the staging-directory check: every entry below
// it goes, a link as a link (never followed), and the marker stays. The
// folder is entered part by part without following a link. False at the
// first entry that cannot be removed; what went before stays removed.
bool clearStagingDirectory(const QString& path);

// Removes a staging folder with everything in it (a link as a link) and then
// the folder itself: only one that carries the marker and passes the
// staging-directory check. On false `why`, when given, says what refused it
// or what could not be removed; a folder refused is left as it was.
bool removeStagingDirectory(const QString& path, QString* why = nullptr);

// The whole content of the file at `path` in a new file of exactly `mode`:
// made with O_CREAT|O_EXCL|O_NOFOLLOW beside its place and renamed over it,
// so a full disk keeps the old file. A stale regular file, or a link to
// another name of the same folder, is replaced; any other entry at the name
// (a link that leads elsewhere, a folder) makes the call fail and stays. For
// files in folders that passed the staging-directory check.
bool writeNewFile(const QString& path, const QByteArray& content, unsigned int mode = 0600);

// A new folder of exactly `mode` whatever the umask, made without following a
// link at its name; false when anything is at the name already (an earlier
// run's folder included) or it cannot be made.
bool makeFolder(const QString& path, unsigned int mode = 0700);

// The folder and the missing folders above it, each new one made as
// makeFolder makes it; folders that were there keep their mode. True when the
// path is a folder afterwards.
bool makeFolders(const QString& path, unsigned int mode = 0700);

// A folder that root writes its own files into: made as makeFolders makes it
// when missing; one of root's or the process's user's that group or others
// may write loses that write access (a folder an older version made under a
// wide umask); then it must pass the safe-directory check. False when it is
// a link or another user's, cannot be made or narrowed, or fails the check;
// `why`, when given, says which.
bool makeSafeFolder(const QString& path, unsigned int mode, QString* why = nullptr);

// A file that the user names for the program to write (an export) is taken
// only as the kernel would reach it with every link on the way belonging to
// root or the process's user and lying in a folder that passes the
// safe-directory check. It is refused when it is the program's database, key
// or pid file, when it lies in a folder of FixedPaths::kNoExportFolders (with
// `programFolders`; a name the program chose itself beside its executable
// goes without), or when it exists and is not a regular file. Missing folders
// above it are no refusal. On false `why`, when given, says what was refused.
bool checkExportTarget(const QString& path, bool programFolders = true, QString* why = nullptr);

// The missing folders above such a file, each made 0700 whatever the umask
// and entered without following a link; false when the file is refused
// (`why` says why) or a folder cannot be made.
bool makeExportFolders(const QString& path, QString* why = nullptr);

// The whole content in a new file 0600 at such a file's place, renamed over
// the old one (a full disk keeps it). False when the file is refused (`why`
// says why) or cannot be written (`why` untouched, errno set).
bool writeExportFile(const QString& path, const QByteArray& content, bool programFolders = true,
                     QString* why = nullptr);

}  // namespace CGlobal

// CInstall: installs one component package that the controller's task queue
// delivered into the staging directory. The download is unpacked level by
// level down to its installable file (installbundle.cpp), which one of three
// installers runs (installpackages.cpp): a software depot through the host's
// package tool, a firmware component through the tool and then its own
// "Execute_Component", or a .vmexe package as a program. The packages that
// install themselves append to the shared component log
// (installcomponentlog.cpp). Every external program runs from an argument
// vector, never through a shell, and within the call's time limit.
#pragma once

#include "orv/globalprocess.h"

#include <QString>
#include <QStringList>

#include <memory>

class CEsxcliOutputParser;

class CInstall
{
public:
    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

    // 93 when no installation took place or no outcome was obtained, else
    // the installer's own value; the outcome's update message identifier in
    // resultText ("UpdateFailed" unless an installer named another), the
    // installation log in logText (for a component not installed, why). timeLimitMs > 0 bounds
    // the whole call, both attempts included; 0 or less leaves it unbounded.
    // ownPackage is not read and processId stays as passed.
    int deployComponent(const QString& location, const QString& componentFile, const QStringList& parameters,
                        bool ownPackage, QString& logText, QString& resultText, int& processId, int timeLimitMs);
    // The raw code folded into the audit record's 0, 1, 2 or -1.
    static void normalizeReturnCode(int rawCode, int& normalizedCode);
    // Unpacks the archive `name` in `folder` until an installable file turns
    // up; on success both name that file and its folder, on failure both
    // keep their values. The depot check gets 300,000 ms.
    bool getBundleZip(QString& name, QString& folder);

    // The shared component log: a banner before each self-installing run
    // (0, or 1 when the log could not be made ready), the text behind the
    // last banner, and the per-component copy of an installation's log (0,
    // or 1 when it was not written).
    static int configureComponentLog();
    static QString readComponentLogFile();
    static int writeComponentLog(const QString& componentFile, const QString& text);

    // A component file name that may name folders of the staging directory:
    // no "/", and without its ".zip" neither empty, "." nor "..".
    static bool isPlainComponentName(const QString& name);

    // One installer's arguments; rawCode and resultText travel in and out.
    struct Attempt {
        QString bundleFolder;
        QString bundleName;
        QStringList parameters;
        qint64 deadlineMs;
    };

private:
    // The three kinds of installable file, by name.
    enum class Kind { Firmware, Vmexe, Software };

    static Kind kindOf(const QString& bundleName);
    // Both log why as an error and leave it in `why`.
    static bool isSafeLocation(const QString& location, QString& why);
    static void logUnusableName(const QString& componentFile, QString& why);
    // Runs one command of an installation to its end: false, logged, when
    // it did not start, was stopped at the deadline or ended by a signal.
    static bool runCommand(const QString& workingDirectory, const QString& program, const QStringList& words,
                           const QString& outputPath, OutputFileMode mode, qint64 deadlineMs, ProgramRun& run);

    // listingLimitMs > 0 gives each depot check that long (within the
    // deadline); otherwise the deadline alone bounds it. A failure leaves
    // the reason it logged in `why`.
    static bool unpackBundle(QString& name, QString& folder, qint64 deadlineMs, qint64 listingLimitMs, QString& why);
    // What one level of the unpacking ended with: the installable file, a
    // zip to unpack next (name and folder then name that zip), or failure.
    enum class Level { Found, Deeper, Failed };
    static Level unpackLevel(QString& name, QString& folder, int level, qint64 deadlineMs, qint64 listingLimitMs,
                             QString& why);
    static void makeOwnerExecuteOnly(const QString& folder);
    // Whether the zip passes the depot listing; a listing stopped at the
    // deadline also ends the unpacking.
    static bool isDepot(const QString& folder, const QString& name, qint64 deadlineMs, bool& stopped);
    int runInstaller(Kind kind, const Attempt& attempt, int& rawCode, QString& resultText);
    int deploySoftwareBundle(const Attempt& attempt, int& rawCode, QString& resultText);
    int deployVMwFirmwareComponent(const Attempt& attempt, int& rawCode, QString& resultText);
    int installWithTool(const Attempt& attempt, QStringList words, const QString& logFormat, int& rawCode,
                        QString& resultText);
    int runExecuteComponent(const Attempt& attempt, const QStringList& parameters, const QString& consoleLog,
                            int& rawCode, QString& resultText);
    int deployVmexeComponent(const Attempt& attempt, int& rawCode, QString& resultText);
    static void uninstallComponent(const QString& bundleName, const QString& consoleLogPath, qint64 deadlineMs);
    int readConsoleOutcome(const QString& consoleLogPath, int& rawCode, QString& resultText);

    std::unique_ptr<CEsxcliOutputParser> m_parser;
};

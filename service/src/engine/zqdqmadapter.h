// CZQDQMAdapter: the program's access to the update engine that a baseline
// brings into the staging directory. An adapter lives for one operation;
// the class operations below serve callers that need no adapter of their
// own (the offline log upload among them).
#pragma once

#include <QString>

class CZQDQMAdapter
{
public:
    CZQDQMAdapter(const CZQDQMAdapter&) = delete;
    CZQDQMAdapter& operator=(const CZQDQMAdapter&) = delete;

    // The engine staged in the folder is the debranded one: its build file
    // names a version above 799.
    static bool isDebrandedDqm(const QString& stagingDirectory);

    // Runs the engine's log collection script (the staged copy when asked
    // and present, else the agent's own beside the executable), renames the
    // archive it names to prefix + "_" + name in the script's folder and
    // sets archivePath to it; with copyToArchiveFolder also copies the
    // prefix's .tar.gz archives into the agent's "logs" folder and keeps
    // the newest six there. False when no script ran to its end or its
    // output names no archive; archivePath is then unchanged.
    static bool gatherlogs(const QString& prefix, bool useStagedScript, bool copyToArchiveFolder,
                           const QString& stagingDirectory, QString& archivePath, bool agentLogs, bool debugLogFolder);
};

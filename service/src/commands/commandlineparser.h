// CCommandLineParser: turns an on-demand command line into a command index
// and a command record. The command word picks the index; the command's own
// validator decides what may follow it.
#pragma once

#include "orv/chintent.h"

#include <QHash>
#include <QString>
#include <QStringList>

class CCommand;
class CKOXInterface;

class CCommandLineParser
{
public:
    explicit CCommandLineParser(CKOXInterface* koxInterface);
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser&) = delete;
    CCommandLineParser& operator=(const CCommandLineParser&) = delete;

    void initCommandTable();
    bool parse(const QString& commandLine);
    // The process's arguments joined with single blanks, parsed as above;
    // the log lines mask the credential values of the arguments whole, even
    // where the joined text splits them.
    bool parse(const QStringList& arguments);
    bool parseSingleCommand(const QString& commandLine);
    // The completed command record of the last parse; null when it failed.
    HSharedPtr getCommand() const;

private:
    CKOXInterface* m_koxInterface;
    CCommand* m_command = nullptr;
    // The last parse succeeded: a failed one hands out no earlier record.
    bool m_parsed = false;
    QHash<QString, int> m_commandTable;
    // Words masked in every log line of this parse (commandLineSecrets).
    QStringList m_secrets;
};

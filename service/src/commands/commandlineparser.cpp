/*
 * Turns a command line into one validated CCommand and hands out its record. The list overload of
 * parse gathers the credential words and joins the arguments, the text overload logs the masked
 * line, and parseSingleCommand does the lookup and validation. m_parsed is reset at the start of a
 * parse and set only by a successful validation, which getCommand relies on. The CCommand is
 * created at the first known word, reused by later parses and deleted with the parser.
 */
#include "commands/commandlineparser.h"

#include "commands/command.h"
#include "commands/commandindex.h"
#include "commands/commandlinemask.h"
#include "orv/log.h"

#include <QStringList>

CCommandLineParser::CCommandLineParser(CKOXInterface* koxInterface) : m_koxInterface(koxInterface)
{
    initCommandTable();
}

CCommandLineParser::~CCommandLineParser()
{
    m_commandTable.clear();
    delete m_command;
}

// Words must be upper case here, because the lookup converts the typed word first. kRecover,
// kSchedule and kQueuedUpdate have no word, so a command line cannot reach them.
void CCommandLineParser::initCommandTable()
{
    static const struct {
        const char* word;
        int index;
    } kWords[] = {{"HELP", CommandIndex::kHelp},
                  {"?", CommandIndex::kHelp},
                  {"STATUS", CommandIndex::kStatus},
                  {"STAGE", CommandIndex::kStage},
                  {"DEPLOY", CommandIndex::kDeploy},
                  {"DEPLOYREBOOT", CommandIndex::kDeployReboot},
                  {"SET", CommandIndex::kSet},
                  {"IMPORTCONFIG", CommandIndex::kImportConfig},
                  {"EXPORTCONFIG", CommandIndex::kExportConfig},
                  {"REGISTER", CommandIndex::kRegister},
                  {"DEREGISTER", CommandIndex::kDeregister},
                  {"CLEARSTAGING", CommandIndex::kClearStaging},
                  {"ACTIVATE", CommandIndex::kActivate},
                  {"STOP", CommandIndex::kStop},
                  {"START", CommandIndex::kStart},
                  {"VERSION", CommandIndex::kVersion},
                  {"DEPLOYFINISH", CommandIndex::kDeployFinish},
                  {"VERIFY", CommandIndex::kVerify},
                  {"ISSELFUPDATE", CommandIndex::kIsSelfUpdate},
                  {"CONFIGURE", CommandIndex::kConfigure},
                  {"IMPORTKEYS", CommandIndex::kImportKeys},
                  {"IMPORTCONFIGFROMKPF", CommandIndex::kImportConfigFromKpf},
                  {"CLEARVMOCREDS", CommandIndex::kClearVmoCreds},
                  {"ADDCERTIFICATE", CommandIndex::kAddCertificate},
                  {"CLEARCERTIFICATE", CommandIndex::kClearCertificate}};
    m_commandTable.clear();
    for (const auto& entry : kWords)
        m_commandTable.insert(QString::fromLatin1(entry.word), entry.index);
}

bool CCommandLineParser::parse(const QStringList& arguments)
{
    // Gathered before the join, since the joined text no longer shows where a credential value
    // with blanks ends.
    m_secrets = commandLineSecrets(arguments);
    const bool parsed = parse(arguments.join(QLatin1Char(' ')));
    m_secrets.clear();
    return parsed;
}

bool CCommandLineParser::parse(const QString& commandLine)
{
    m_parsed = false;
    ORV_LOG_DEBUG(QStringLiteral("Command without EXE name: %1").arg(maskCommandLineText(commandLine, m_secrets)));
    if (commandLine.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(commandLine);
}

bool CCommandLineParser::parseSingleCommand(const QString& commandLine)
{
    m_parsed = false;
    const bool prefixed = commandLine.startsWith(QLatin1Char('-')) || commandLine.startsWith(QLatin1Char('/'));
    if (!prefixed) {
        ORV_LOG_INFO(QStringLiteral("Command %1 is invalid").arg(maskCommandLineText(commandLine, m_secrets)));
    } else {
        // Empty pieces are kept so that repeated blanks inside a value survive the rejoin.
        // "-deploy  a=1" gives the word "DEPLOY" and the text "a=1"; only one prefix character is
        // cut, so "--help" becomes "-HELP" and is not found.
        QStringList pieces = commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        const QString word = pieces.takeFirst().mid(1).trimmed().toUpper();
        const QString argumentText = pieces.join(QLatin1Char(' ')).trimmed();
        const auto found = m_commandTable.constFind(word);
        if (found == m_commandTable.constEnd()) {
            ORV_LOG_INFO(QStringLiteral("Command %1 is invalid").arg(maskCommandLineText(word, m_secrets)));
        } else {
            if (!m_command)
                m_command = new CCommand(found.value(), word, argumentText, m_koxInterface);
            else
                m_command->init(found.value(), word, argumentText);
            // Set before validateParameters so that the command already has the words to mask when
            // it runs.
            m_command->setLogSecrets(m_secrets);
            m_parsed = m_command->validateParameters();
            if (m_parsed)
                return true;
        }
    }
    ORV_LOG_INFO(QStringLiteral("at the end of the parseSingleCommand status is false"));
    return false;
}

// After a failed parse m_command may still hold a command, so m_parsed is checked too and the
// result is null.
HSharedPtr CCommandLineParser::getCommand() const
{
    if (!m_command || !m_parsed)
        return HSharedPtr();
    HSharedPtr record = m_command->commandRecord();
    if (!record || !record->hasMember(QStringLiteral("command_name")))
        return HSharedPtr();
    return record;
}

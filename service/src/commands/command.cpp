// The command object and the records it hands to the rest of the program.
#include "commands/command.h"

#include "commands/commandindex.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kParameterMember = QStringLiteral("parameter");

}  // namespace

CCommand::CCommand(int commandIndex, const QString& name, const QString& argumentText, CKOXInterface* koxInterface)
    : m_koxInterface(koxInterface)
{
    init(commandIndex, name, argumentText);
}

// Resets the object completely, so one instance can be used for another command: parameters and
// keys of the previous one do not leak into the next.
void CCommand::init(int commandIndex, const QString& name, const QString& argumentText)
{
    m_commandIndex = commandIndex;
    m_commandName = name;
    m_argumentText = argumentText;
    m_parameterIndex = -1;
    // Records handed out before stay with their holders.
    m_parameterList = HSharedPtr::create();
    m_commandIntent = HSharedPtr::create();
    m_publicKeys.clear();
    m_internalKeys.clear();
    // Only SET needs the key tables; for other commands they stay empty after the clearing above.
    if (commandIndex == CommandIndex::kSet)
        initSetKeyTable(m_publicKeys, m_internalKeys);
}

void CCommand::createCommandIntent()
{
    m_commandIntent->setString(QStringLiteral("command_name"), m_commandName);
    m_commandIntent->setInteger(QStringLiteral("command_index"), m_commandIndex);
    if (m_parameterList)
        m_commandIntent->setHIntent(QStringLiteral("parameters"), m_parameterList, false);
    m_commandIntent->setClassName(QStringLiteral("command"));
}

void CCommand::addParameter(const QString& name, const QString& value)
{
    bool ok = false;
    // The list member has to exist before a record can be appended, so the first parameter creates
    // it empty. Later calls find entries and skip this, which keeps the earlier ones.
    if (m_parameterList->getHIntentList(kParameterMember, ok).isEmpty())
        m_parameterList->setHIntentList(kParameterMember, HIntentList(), false);
    HSharedPtr parameter = HSharedPtr::create();
    parameter->setString(QStringLiteral("parameter_name"), name);
    parameter->setString(QStringLiteral("parameter_value"), value);
    // Stores the index current at the time of the call, which is -1 after init().
    parameter->setInteger(QStringLiteral("parameter_index"), m_parameterIndex);
    m_parameterList->appendHIntent(kParameterMember, parameter, false);
}

bool CCommand::fileExists(const QString& path) const
{
    // True for a directory as well as a file, and false for a link whose target is gone.
    return QFileInfo::exists(path);
}

bool CCommand::locationExists(const QString& path) const
{
    // Tests the folder that would hold the path, not the path itself: "/data/new.cfg" passes when
    // "/data" exists, even if the file does not. A relative name is resolved against the working
    // directory.
    return QFileInfo(path).absoluteDir().exists();
}

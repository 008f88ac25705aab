// What each command accepts after its word. A validator that accepts adds all
// its parameters first and completes the command record last.
#include "commands/command.h"

#include "commands/commandindex.h"
#include "commands/commandlinemask.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/sametext.h"

#include <QFileInfo>

namespace {

// The name a file path is stored under; CExportConfigCommandExecutor::namedFile compares with this
// exact upper-case text.
const QString kFileNameParameter = QStringLiteral("FILENAME");
const QString kVmoUserName = QStringLiteral("VMOUSERNAME");
const QString kVmoPassword = QStringLiteral("VMOPASSWORD");
const QString kVmoCertificate = QStringLiteral("VMOCERTIFICATE");

// One blank-separated piece of the argument text: the key before the first
// "=", the value up to a second "=" (the rest is dropped).
struct Piece {
    QString key;
    QString value;
    // Tells "KEY" from "KEY=": both leave the value empty, but some validators refuse a key that
    // has no "=".
    bool hasValue = false;
};

// The result has at least one piece: empty text gives one with an empty key and no value. "FORCE"
// gives a key without a value, "A=b" gives A and b, and "A=b=c" also gives A and b.
QList<Piece> splitPieces(const QString& text)
{
    QList<Piece> pieces;
    // Empty parts are kept, so two blanks in a row, or one at either end, give a piece with an
    // empty key. The validators that check their keys then see it as an unknown word.
    for (const QString& part : text.split(QLatin1Char(' '), Qt::KeepEmptyParts)) {
        Piece piece;
        const QStringList sides = part.split(QLatin1Char('='), Qt::KeepEmptyParts);
        piece.key = sides.at(0);
        piece.hasValue = sides.size() > 1;
        if (piece.hasValue)
            piece.value = sides.at(1);
        pieces.append(piece);
    }
    return pieces;
}

}  // namespace

// Runs the validator for the index already set in m_commandIndex. On true the parameters are added
// and the command record is complete. On false no record was completed for the refused text,
// though parameters met before the refusal may already have been added, so the result must be
// checked before the record is used.
bool CCommand::validateParameters()
{
    switch (m_commandIndex) {
    case CommandIndex::kHelp:
        return validateParametersHelpCommand();
    case CommandIndex::kStatus:
        ORV_LOG_INFO(QStringLiteral("Inside the validate parameter check for status"));
        return validateParametersStatusCommand();
    case CommandIndex::kStage:
        return validateParametersStageCommand();
    case CommandIndex::kDeploy:
        return validateParametersDeployCommand();
    case CommandIndex::kDeployReboot:
        return validateParametersDeployRebootCommand();
    case CommandIndex::kSet:
        return validateParametersSetCommand();
    case CommandIndex::kImportConfig:
        return validateParametersImportConfigCommand();
    case CommandIndex::kExportConfig:
        return validateParametersExportConfigCommand();
    case CommandIndex::kDeregister:
        return validateParametersDeregisterCommand();
    case CommandIndex::kClearStaging:
        return validateParametersClearStagingCommand();
    case CommandIndex::kActivate:
        return validateParametersActivateCommand();
    case CommandIndex::kVersion:
        return validateParametersVersionCommand();
    case CommandIndex::kDeployFinish:
        return validateParametersInstallFinishCommand();
    case CommandIndex::kVerify:
        return validateParametersVerifyCommand();
    case CommandIndex::kIsSelfUpdate:
        return validateParametersIsSelfUpdateCommand();
    case CommandIndex::kConfigure:
        return validateParametersConfigureCommand();
    case CommandIndex::kImportKeys:
        return validateParametersImportKeysCommand();
    case CommandIndex::kImportConfigFromKpf:
        return validateParametersImportConfigFromKPFCommand();
    case CommandIndex::kQueuedUpdate:
        return validateParametersVmoQueuedUpdateCommand();
    case CommandIndex::kClearVmoCreds:
        return validateParametersClearVMOCredsCommand();
    case CommandIndex::kAddCertificate:
        return validateParametersAddCertificateCommand();
    case CommandIndex::kClearCertificate:
        return validateParametersClearCertificateCommand();
    default:
        // REGISTER, STOP and START are inner steps only; the other indexes
        // name no command.
        return false;
    }
}

// The argument text must be empty to the last character; a single blank is refused. On success the
// record is completed here, so a caller that gets true has nothing left to do.
bool CCommand::validateNoParameters()
{
    if (!m_argumentText.isEmpty())
        return false;
    createCommandIntent();
    return true;
}

// Takes KEY or KEY=value pieces in any order. An unknown key does not end the loop: the known ones
// after it are still added, but the command is refused and no record is made. Whether a value is
// present or makes sense is not checked here, so "simulate" is added as SIMULATE with an empty
// value.
bool CCommand::parseKeyValueParameter(const QStringList& allowedNames)
{
    bool refused = false;
    for (const Piece& piece : splitPieces(m_argumentText)) {
        // The name is stored in upper case however it was typed. The lists of allowed names mix
        // both cases, hence the lookup that ignores case.
        const QString key = piece.key.toUpper();
        if (allowedNames.contains(key, Qt::CaseInsensitive))
            addParameter(key, piece.value);
        else
            refused = true;
    }
    if (refused)
        return false;
    createCommandIntent();
    return true;
}

bool CCommand::validateParametersHelpCommand()
{
    return validateNoParameters();
}

// The order of the two calls matters, here and in the validators built the same way. Empty text
// must be accepted by validateNoParameters first, because parseKeyValueParameter would see one
// piece with an empty key and refuse it. With any text the first call changes nothing and the
// second decides.
bool CCommand::validateParametersStatusCommand()
{
    return validateNoParameters() ||
           parseKeyValueParameter({QStringLiteral("serversettings"), kVmoUserName, kVmoPassword, kVmoCertificate});
}

bool CCommand::validateParametersStageCommand()
{
    return validateNoParameters() ||
           parseKeyValueParameter({QStringLiteral("simulate"), kVmoUserName, kVmoPassword, kVmoCertificate});
}

bool CCommand::validateParametersDeployCommand()
{
    return validateNoParameters() ||
           parseKeyValueParameter({QStringLiteral("offlinehighsecurity"), QStringLiteral("noautoverify"),
                                   QStringLiteral("simulate"), kVmoUserName, kVmoPassword, kVmoCertificate});
}

bool CCommand::validateParametersDeployRebootCommand()
{
    return validateNoParameters() ||
           parseKeyValueParameter({QStringLiteral("noautoverify"), kVmoUserName, kVmoPassword, kVmoCertificate});
}

// Takes the user name and password but not the certificate: VMOCERTIFICATE is refused here, unlike
// in the other commands that log in.
bool CCommand::validateParametersClearStagingCommand()
{
    return validateNoParameters() || parseKeyValueParameter({kVmoUserName, kVmoPassword});
}

bool CCommand::validateParametersActivateCommand()
{
    return validateNoParameters() ||
           parseKeyValueParameter({QStringLiteral("force"), kVmoUserName, kVmoPassword, kVmoCertificate});
}

bool CCommand::validateParametersVerifyCommand()
{
    return validateNoParameters() ||
           parseKeyValueParameter({QStringLiteral("force"), kVmoUserName, kVmoPassword, kVmoCertificate});
}

// Each piece must be a key from m_publicKeys with a value that validateOptionValue accepts.
// Unknown keys are reported one by one and the loop goes on, while a missing or bad value ends it
// at once. Empty text is refused without a message, since its one piece has neither key nor value.
bool CCommand::validateParametersSetCommand()
{
    bool refused = false;
    for (const Piece& piece : splitPieces(m_argumentText)) {
        const QString key = piece.key.toUpper();
        const auto found = m_publicKeys.constFind(key);
        if (found == m_publicKeys.constEnd()) {
            // A word without "=" may be a password typed in the wrong
            // place: only a key is named.
            if (piece.hasValue)
                reportInvalidOption(QStringLiteral("Invalid options: %1 is not a settings key").arg(piece.key), false);
            else if (!piece.key.isEmpty())
                reportInvalidOption(QStringLiteral("Invalid options: Settings are given as key=value"), false);
            refused = true;
            continue;
        }
        // Tested after the key lookup, so the name printed here is a known settings key and not a
        // stray word.
        if (!piece.hasValue) {
            reportInvalidOption(QStringLiteral("Invalid options: %1 needs a value (%1=<value>)").arg(piece.key), false);
            refused = true;
            break;
        }
        // The index of the setting at hand is also kept in the member, where it stays after the
        // loop.
        m_parameterIndex = found.value();
        QString value = piece.value;
        if (!validateOptionValue(m_parameterIndex, value, false)) {
            refused = true;
            break;
        }
        addParameter(key, value.trimmed());
    }
    if (refused)
        return false;
    createCommandIntent();
    return true;
}

// Import follows the same rule as adding a certificate: the whole text is the path of an existing
// file, handed on as FILENAME.
bool CCommand::validateParametersImportConfigCommand()
{
    return validateParametersAddCertificateCommand();
}

bool CCommand::validateParametersAddCertificateCommand()
{
    // The whole text is the path, blanks included.
    const QString path = m_argumentText;
    if (path.isEmpty())
        return false;
    // The path may hold a credential typed in the wrong place, so the message shows it masked,
    // while the parameter added below keeps it as typed.
    if (!fileExists(path)) {
        reportInvalidOption(
            QStringLiteral("Invalid options: The file %1 does not exist").arg(maskCommandLineText(path, m_logSecrets)),
            false);
        return false;
    }
    addParameter(kFileNameParameter, path);
    createCommandIntent();
    return true;
}

// Unlike import, this accepts a file that does not exist yet and makes the folders for it. An
// empty path is accepted too: FILENAME is then empty and the export falls back to its default file
// name.
bool CCommand::validateParametersExportConfigCommand()
{
    const QString path = m_argumentText;
    if (path.isEmpty() || locationExists(path)) {
        addParameter(kFileNameParameter, path);
        createCommandIntent();
        return true;
    }
    const QString directory = QFileInfo(path).absolutePath();
    ORV_LOG_INFO(QStringLiteral("Absolute path of the file is %1").arg(maskCommandLineText(directory, m_logSecrets)));
    // Added before the checks because a refused target is still passed on to the export. If the
    // folders cannot be made, the parameter stays but no record is completed.
    addParameter(kFileNameParameter, path);
    // Nothing is made for a file the export refuses: the export says why.
    QString why;
    if (!CGlobal::checkExportTarget(path, true, &why)) {
        ORV_LOG_INFO(
            QStringLiteral("The location provided is refused: %1").arg(maskCommandLineText(why, m_logSecrets)));
        createCommandIntent();
        return true;
    }
    const bool made = CGlobal::makeExportFolders(path);
    ORV_LOG_INFO(made ? QStringLiteral("Successfully created the location provided")
                      : QStringLiteral("Could not create the provided location"));
    if (!made)
        return false;
    createCommandIntent();
    return true;
}

bool CCommand::validateParametersDeregisterCommand()
{
    return validateNoParameters();
}

// Accepts no text, or the one word "short" and nothing else. The whole text is compared, so
// "short" followed by a blank is not split off first.
bool CCommand::validateParametersVersionCommand()
{
    if (m_argumentText.isEmpty()) {
        createCommandIntent();
        return true;
    }
    if (!sameText(m_argumentText, QStringLiteral("short")))
        return false;
    // Named as typed: the version executor looks for it in any case.
    addParameter(m_argumentText, QString());
    createCommandIntent();
    return true;
}

bool CCommand::validateParametersInstallFinishCommand()
{
    return validateReturnCodeParameter(
        QStringLiteral("Inside validateParametersInstallFinishCommand rest of the command %1"));
}

bool CCommand::validateParametersVmoQueuedUpdateCommand()
{
    return validateReturnCodeParameter(
        QStringLiteral("Inside validateParametersVmoQueuedUpdateCommand rest of the command %1"));
}

// The verdict of the last piece decides: another key before the return code
// does not refuse the command, one after it does.
bool CCommand::validateReturnCodeParameter(const QString& firstLogLine)
{
    ORV_LOG_INFO(firstLogLine.arg(maskCommandLineText(m_argumentText, m_logSecrets)));
    bool accepted = false;
    for (const Piece& piece : splitPieces(m_argumentText)) {
        const QString key = piece.key.toUpper();
        ORV_LOG_INFO(QStringLiteral("Parameter name %1").arg(maskCommandLineText(key, m_logSecrets)));
        // The key is in upper case and the literal in lower case, so this match relies on sameText
        // ignoring case.
        if (sameText(key, QStringLiteral("orvreturncode"))) {
            // A return code without "=" refuses the command at once, whatever the other pieces
            // were. The value itself is not checked to be a number here.
            if (!piece.hasValue)
                return false;
            ORV_LOG_INFO(QStringLiteral("Parameter value %1").arg(maskCommandLineText(piece.value, m_logSecrets)));
            addParameter(key, piece.value.trimmed());
            accepted = true;
        } else {
            // With any text this gives false. It gives true for empty text, whose single piece has
            // an empty key, so the command is also accepted without a return code.
            accepted = validateNoParameters();
        }
    }
    if (!accepted)
        return false;
    createCommandIntent();
    return true;
}

bool CCommand::validateParametersIsSelfUpdateCommand()
{
    return validateNoParameters();
}

// At least one known word is needed: empty text gives a piece with an empty key, which ends in the
// last branch. The first unknown word refuses the command.
bool CCommand::validateParametersConfigureCommand()
{
    for (const Piece& piece : splitPieces(m_argumentText)) {
        const QString key = piece.key.toUpper();
        if (sameText(key, QStringLiteral("options"))) {
            if (!piece.hasValue)
                return false;
            // One of the two words anywhere in the value is enough, in any case: "options=bios"
            // passes, "options=raid" does not.
            if (!piece.value.contains(QStringLiteral("BIOS"), Qt::CaseInsensitive) &&
                !piece.value.contains(QStringLiteral("LOCALSTORAGE"), Qt::CaseInsensitive))
                return false;
            addParameter(key, piece.value.trimmed());
        } else if (sameText(key, QStringLiteral("serversettings")) || sameText(key, QStringLiteral("stage"))) {
            // These two are plain switches: a value typed after "=" is not passed on.
            addParameter(key, QString());
        } else {
            return false;
        }
    }
    createCommandIntent();
    return true;
}

// Takes "dir=" with an existing path. The text is split at blanks, so "dir=/a b" is refused for
// its second piece "b", which has no value. The path is passed on as IMPORTKEYS, not under the
// name typed.
bool CCommand::validateParametersImportKeysCommand()
{
    for (const Piece& piece : splitPieces(m_argumentText)) {
        if (!piece.hasValue || !sameText(piece.key, QStringLiteral("dir")) || !QFileInfo::exists(piece.value))
            return false;
        addParameter(QStringLiteral("IMPORTKEYS"), piece.value);
    }
    createCommandIntent();
    return true;
}

bool CCommand::validateParametersImportConfigFromKPFCommand()
{
    return validateNoParameters();
}

bool CCommand::validateParametersClearVMOCredsCommand()
{
    return validateNoParameters();
}

bool CCommand::validateParametersClearCertificateCommand()
{
    return validateNoParameters();
}

// The help text held to the parser: every command word it accepts (less
// the inner steps it refuses) and every public SET key appear; credentials
// only as "vmousername=<name>", the password asked for.
#include "app/commandexecutorfactory.h"
#include "commands/command.h"
#include "commands/commandlineparser.h"
#include "executortest.h"
#include "qtprint.h"

#include <QFile>
#include <gtest/gtest.h>

using orvtest::ExecutorTest;

TEST_F(ExecutorTest, TheHelpTextNamesEveryCommandWordAndSetKey)
{
    const QString help =
        QString::fromUtf8(orvtest::readTextFile(orvtest::sourceDir() + QStringLiteral("/data/OnDemandHelp.txt")));
    ASSERT_FALSE(help.isEmpty());
    QStringList words{QStringLiteral("?")};
    for (int index = 0; index <= 30; ++index) {
        const QString word = CCommandExecutorFactory::commandWord(index);
        if (word.isEmpty())
            continue;
        // A word the parser knows is not "invalid", whatever its parameters.
        CCommandLineParser parser(kox.get());
        const QByteArray before = logText();
        parser.parse(QStringLiteral("-") + word.toLower());
        if (!logText().mid(before.size()).contains(QStringLiteral("Command %1 is invalid").arg(word).toUtf8()))
            words << word;
    }
    for (const char* refused : {"REGISTER", "START", "STOP"})
        words.removeAll(QString::fromLatin1(refused));
    EXPECT_EQ(words.size(), 22) << words.join(' ').toStdString();
    for (const QString& word : words)
        EXPECT_TRUE(help.contains(QStringLiteral("-") + word.toLower())) << word.toStdString();

    QHash<QString, int> publicKeys;
    QHash<QString, int> internalKeys;
    CCommand::initSetKeyTable(publicKeys, internalKeys);
    for (const QString& key : publicKeys.keys()) {
        if (key == QLatin1String("VMOPASSWORD"))
            continue;
        EXPECT_TRUE(help.contains(key.toLower() + QLatin1Char('='))) << key.toStdString();
    }
    EXPECT_TRUE(help.contains(QStringLiteral("vmousername=<name>")));
    EXPECT_FALSE(help.contains(QStringLiteral("vmopassword"), Qt::CaseInsensitive));
    for (const QString& key : internalKeys.keys())
        EXPECT_FALSE(help.contains(key.toLower() + QLatin1Char('='))) << key.toStdString();
}

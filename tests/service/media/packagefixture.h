// The fixture of the package and key tests: a staging directory, the key
// directory with the fixture key "signer" as the maker's known key, an empty
// record of key packages and a fresh key ring (the fake rpm keeps it in the
// sandbox's /root). The keys and packages are made once per build
// (makepackages.sh): signer.pub and other.pub with their key ring names,
// signed.rpm, other-signed.rpm and unsigned.rpm.
#pragma once

#include "globalloggertest.h"
#include "orv/globalsafepath.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvtest {

class PackageVerificationTest : public GlobalLoggerTest
{
public:
    static inline const QString kStage = QStringLiteral("/opt/orv/tmp/stagingdirectory");
    static inline const QString kKeys = QStringLiteral("/opt/orv/data/keys");
    static inline const QString kRecord = QStringLiteral("/opt/orv/.GPGimportkeys");
    static inline const QString kUnsignedList = kKeys + QStringLiteral("/kpfUnsignedComponents.sha512");

protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_FALSE(keyPackage("signer").isEmpty());
        ASSERT_TRUE(writeTextFile(kRecord, ""));
        freshStage();
        knowKeys({"signer"});
    }

public:
    static QString fixture(const QString& name) { return QStringLiteral(ORV_PACKAGE_FIXTURE_DIR "/") + name; }
    // "gpg-pubkey-<identifier>-<release>" of a fixture key.
    static QString keyPackage(const QString& key)
    {
        return QString::fromLatin1(readTextFile(fixture(key + ".package")).trimmed());
    }
    static QString identifier(const QString& key) { return keyPackage(key).section('-', 2, 2); }
    static QString release(const QString& key) { return keyPackage(key).section('-', 3, 3); }
    static QString keyFileOf(const QString& key) { return kKeys + "/" + identifier(key).toUpper() + ".pub"; }

    // An empty staging directory and key ring; the key directory's list
    // names one package that is not staged.
    static void freshStage()
    {
        QDir(kStage).removeRecursively();
        QDir(QStringLiteral("/root/.rpmdb")).removeRecursively();
        ASSERT_TRUE(writeTextFile(kUnsignedList, QByteArray(128, '0') + "  unrelated.tsexe\n"));
        ASSERT_TRUE(CGlobal::checkStagingDirectory(kStage, true));
    }
    // knownkeys.txt and the key files of these fixture keys.
    static void knowKeys(const QStringList& keys)
    {
        QByteArray list;
        for (const QString& key : keys) {
            list += (identifier(key) + "  " + release(key) + "\n").toLatin1();
            QFile::remove(keyFileOf(key));
            ASSERT_TRUE(QFile::copy(fixture(key + ".pub"), keyFileOf(key)));
        }
        ASSERT_TRUE(writeTextFile(kKeys + "/knownkeys.txt", list));
    }
    static void stage(const QString& fixtureName, const QString& stagedName)
    {
        ASSERT_TRUE(QFile::copy(fixture(fixtureName), kStage + "/" + stagedName)) << stagedName.toStdString();
    }
    static void stageFile(const QString& stagedName, const QByteArray& content)
    {
        ASSERT_TRUE(writeTextFile(kStage + "/" + stagedName, content));
    }
    // The unsigned-components list as the maker makes it, over staged files.
    static void listInKeyDirectory(const QStringList& names, const QString& list = kUnsignedList)
    {
        const ToolRun run = runTool("sha512sum", names, {}, kStage);
        ASSERT_EQ(run.rc, 0) << run.err.toStdString();
        ASSERT_TRUE(writeTextFile(list, run.out));
    }
    static void importIntoRing(const QString& key)
    {
        ASSERT_EQ(runTool("rpm", {"--import", fixture(key + ".pub")}).rc, 0);
    }
    // The key packages of the ring, one a line.
    static QByteArray ring() { return runTool("rpm", {"-q", "gpg-pubkey"}).out; }
    // Nowhere that rpm or tar could have run a macro or command of a name.
    static bool macroRan()
    {
        for (const QString& folder : {kStage, QDir::currentPath(), QStringLiteral("/"), QStringLiteral("/tmp")})
            if (QFileInfo::exists(folder + "/PWNED"))
                return true;
        return false;
    }
};

}  // namespace orvtest

// The controller credentials store on the real database and crypto object:
// what a store writes, keys reused by a later store of the other login, a
// failing store leaving the earlier credentials loadable (each step in a
// process of its own), the key file's mode and links, what a reload loads
// and forgets, and secrets kept out of every log and out of memory.
#include "crypto/cryptointerfacelinux.h"
#include "memoryscan.h"
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/mallocblock.h"
#include "orv/restoperationconstants.h"
#include "qtprint.h"
#include "rest/koxadapter.h"
#include "resttest.h"
#include "sqlitecli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The constants below are built from this one, so it has to stay above them: within a file such
// objects are initialised in the order of their definition.
const QString kVital = QStringLiteral("/opt/orv/vital");
const QString kDb = kVital + QStringLiteral("/orv.pdb");
const QString kKeyFile = kVital + QStringLiteral("/orv_aes");
const QString kUser = QString::fromLatin1(orvtest::kSimUser);
// Made where it is used, not at the start: the tests of this program that
// scan the heap for the password must find no copy of their own.
QString simPassword()
{
    return QString::fromLatin1(orvtest::kSimPassword);
}
// Only the paths are stored. No test here creates these files, so a login that tries the
// certificate fails and shows only in the log.
const QString kCertificate = QStringLiteral("/opt/orv/vital/client.pem");
const QString kPrivateKey = QStringLiteral("/opt/orv/vital/client.key");
const QString kKeyPassword = QStringLiteral("key-pass-Secret-7");
// Needs at least one digit, so an empty field does not match.
const QRegularExpression kLowerHex(QStringLiteral("^[0-9a-f]+$"));

// The row and the key file as an outside reader decrypts them.
struct Stored {
    bool row = false;
    // The columns as they stand in the row, still encrypted where the name ends in Cipher.
    QString passphrase, user, passwordCipher, certificate, privateKey, keyPasswordCipher;
    QString keyFile;
    // True once the pass phrase and the key file work together. The three decrypted values below
    // stay empty otherwise.
    bool keysOpen = false;
    QString aesKey, password, keyPassword;

    // Compares only what is on disk. The decrypted values follow from it, and a rewritten cipher
    // of the same password still counts as a change, which is what the failing-store test wants to
    // notice.
    bool operator==(const Stored& o) const
    {
        return row == o.row && passphrase == o.passphrase && user == o.user && passwordCipher == o.passwordCipher &&
               certificate == o.certificate && privateKey == o.privateKey && keyPasswordCipher == o.keyPasswordCipher &&
               keyFile == o.keyFile;
    }
};

// The test library finds this by its name and prints it when a comparison fails. Pass phrase,
// ciphers and key file are left out, so two values that differ only there print alike.
void PrintTo(const Stored& s, std::ostream* os)
{
    *os << "{row " << s.row << ", user " << s.user.toStdString() << ", certificate " << s.certificate.toStdString()
        << ", keys open " << s.keysOpen << ", password " << s.password.toStdString() << ", key password "
        << s.keyPassword.toStdString() << "}";
}

struct StepRun {
    // Stays -1 when the process could not start, ran too long or crashed.
    int rc = -1;
    QByteArray out;
    // The result printed for an operation (its last run), -100 without one.
    int result(const QString& op) const { return value(op).isNull() ? -100 : value(op).toInt(); }
    // Looks for lines of the form name, tab, value and keeps the last match. From "load", a tab
    // and "0" it returns "0"; without a matching line the result is null, which result() turns
    // into -100.
    QString value(const QString& name) const
    {
        QString found;
        for (const QByteArray& line : out.split('\n')) {
            const int tab = line.indexOf('\t');
            // Skips lines without a tab (-1) and lines that begin with one (0).
            if (tab > 0 && line.left(tab) == name.toUtf8())
                found = QString::fromUtf8(line.mid(tab + 1));
        }
        return found;
    }
};

// lstat does not follow links, so a link shows its own mode and not its target's. The failure
// value has bits outside the mask 07777 and can equal no real mode.
unsigned modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0xFFFFu;
}

QStringList entries(const QString& dir)
{
    // Hidden and system entries are included so that a leftover temporary file or a dangling link
    // shows up. Sorting by name makes two listings comparable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class CredentialStoreTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        // stored() decrypts in this process, so the library has to be loaded even in tests that
        // leave all storing to other processes.
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        m_secrets << simPassword() << kKeyPassword;
    }
    // Every test ends with this search, whatever it was about. The logs are read before the base
    // class tears down, and the list also holds the pass phrases and AES keys that stored() came
    // across.
    void TearDown() override
    {
        if (!IsSkipped()) {
            const QByteArray logs = allLogs();
            for (const QString& secret : m_secrets)
                EXPECT_FALSE(logs.contains(secret.toUtf8())) << "a log holds " << secret.toStdString();
        }
        RestTest::TearDown();
    }

    // The program's database opened in this process too.
    void openDatabase()
    {
        // Keeps what the start of the database prints out of the test's own output. The capture is
        // ended before the assertion, so a failed start does not leave it running.
        testing::internal::CaptureStdout();
        const int started = CGlobal::initDatabase();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 0);
    }
    static std::unique_ptr<CKOXAdapter> adapter()
    {
        return std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    }

    // A fresh process running the operations in order on an adapter of its own.
    static StepRun step(const QStringList& operations)
    {
        // A process of its own has no keys or credentials in memory, so it can succeed only with
        // what is on disk.
        StepRun run;
        QProcess p;
        p.start(QStringLiteral(ORV_CREDENTIAL_STEP), operations);
        // On a timeout or a failed start the defaults are returned: rc -1 and no output, so every
        // result reads as -100.
        if (!p.waitForFinished(60000))
            return run;
        run.out = p.readAllStandardOutput();
        run.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return run;
    }

    // Reads the row with the sqlite3 tool and the key file directly, so the program's own loading
    // code cannot hide a mistake made by its storing code.
    Stored stored()
    {
        Stored s;
        const QStringList rows = orvtest::sqliteRows(
            kDb, "SELECT passphrase_h_STRING, username_h_STRING, password_h_STRING, certificatepath_h_STRING, "
                 "privatekeypath_h_STRING, privatekeypassword_h_STRING FROM CORVVmoDetails "
                 "WHERE vmoname_h_STRING = 'localvmo'");
        // Read before the row is examined, so the key file's text is known even when there is no
        // row.
        s.keyFile = QString::fromUtf8(orvtest::readTextFile(kKeyFile));
        if (rows.size() != 1)
            return s;
        const QStringList f = rows.first().split(QLatin1Char('|'));
        // Empty columns still give six parts. A value containing the separator would give more,
        // and the row would count as absent rather than be read shifted.
        if (f.size() != 6)
            return s;
        s.row = true;
        s.passphrase = f[0];
        s.user = f[1];
        s.passwordCipher = f[2];
        s.certificate = f[3];
        s.privateKey = f[4];
        s.keyPasswordCipher = f[5];
        CCryptoInterfaceLinux crypto;
        // The pass phrase goes in before the key file's text, and the first failure stops the
        // chain. keysOpen therefore means that all three calls worked and aesKey is filled.
        s.keysOpen = crypto.importKey(CCryptoInterface::kPassPhrase, s.passphrase, false) == 0 &&
                     crypto.importKey(CCryptoInterface::kSessionKey, s.keyFile.trimmed(), true) == 0 &&
                     crypto.exportKey(CCryptoInterface::kSessionKey, s.aesKey, false) == 0;
        if (s.keysOpen) {
            // A removed login leaves an empty column, which is skipped so that its clear text
            // stays empty too.
            if (!s.passwordCipher.isEmpty())
                crypto.decryptData(s.passwordCipher, s.password);
            if (!s.keyPasswordCipher.isEmpty())
                crypto.decryptData(s.keyPasswordCipher, s.keyPassword);
        }
        // Collected here so that TearDown can search for them. Empty strings are taken out again,
        // because every log contains the empty string and the search would always fail.
        m_secrets << s.passphrase << s.aesKey;
        m_secrets.removeAll(QString());
        return s;
    }

    QStringList m_secrets;  // none of them may reach a log
};

}  // namespace

TEST_F(CredentialStoreTest, FirstStoreMakesOwnerOnlyKeysAndTheOtherLoginReusesThem)
{
    openDatabase();
    // Opened up on purpose: the 0700 expected below then shows that the store itself narrows the
    // folder.
    ASSERT_EQ(::chmod(QFile::encodeName(kVital).constData(), 0755), 0);
    auto store = adapter();
    ASSERT_EQ(store->updateVmoCredentials(kUser, simPassword()), 0);
    const Stored first = stored();
    ASSERT_TRUE(first.row);
    // 64 hex digits are 32 bytes, and the AES key below has the same length.
    EXPECT_EQ(first.passphrase.size(), 64);
    EXPECT_TRUE(kLowerHex.match(first.passphrase).hasMatch());
    EXPECT_TRUE(kLowerHex.match(first.passwordCipher).hasMatch());
    EXPECT_TRUE(kLowerHex.match(first.keyFile.trimmed()).hasMatch());
    // At most one line feed, and only at the end: with one there the count must be 1, without one
    // it must be 0.
    EXPECT_EQ(first.keyFile.count(QLatin1Char('\n')), first.keyFile.endsWith('\n') ? 1 : 0) << "one line";
    ASSERT_TRUE(first.keysOpen);
    EXPECT_EQ(first.aesKey.size(), 64);
    EXPECT_EQ(first.password, simPassword());
    EXPECT_EQ(first.user, kUser);
    EXPECT_EQ(modeOf(kKeyFile), 0600u);
    EXPECT_EQ(modeOf(kVital), 0700u);
    // The side files are there because this process keeps the database open. The exact list also
    // shows that writing the key file left no temporary file.
    EXPECT_EQ(entries(kVital), QStringList({"orv.pdb", "orv.pdb-shm", "orv.pdb-wal", "orv_aes"}));
    QString user, password;
    store->getVmoCredentials(user, password);
    EXPECT_EQ(user, kUser);
    EXPECT_EQ(password, simPassword());
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("DB does not contain Vmo credentials, creating a new entry"));

    // The certificate in the same process: the loaded keys serve.
    ASSERT_EQ(store->updateVmoCertificate(kCertificate, kPrivateKey, kKeyPassword), 0);
    const Stored second = stored();
    // New keys here would make the password cipher already in the row unreadable, so the second
    // store has to leave both the key file and the pass phrase alone.
    EXPECT_EQ(second.keyFile, first.keyFile);
    EXPECT_EQ(second.passphrase, first.passphrase);
    EXPECT_EQ(second.password, simPassword());
    EXPECT_EQ(second.keyPassword, kKeyPassword);
    EXPECT_EQ(second.certificate, kCertificate);
    EXPECT_EQ(second.privateKey, kPrivateKey);
    EXPECT_TRUE(logText().contains("DB contain Vmo certificate, updating the entry"));
    // Both logins share one row; the second store updates it instead of adding another.
    EXPECT_EQ(orvtest::sqliteRows(kDb, "SELECT count(*) FROM CORVVmoDetails"), QStringList{"1"});
}

// A login stored by a later command, after the command's reload loaded the
// keys, keeps the one stored before: both stay readable in a new process.
TEST_F(CredentialStoreTest, ALoginAddedAfterTheReloadKeepsTheOtherOne)
{
    const QStringList credentials = {"credentials", kUser, simPassword()};
    const QStringList certificate = {"certificate", kCertificate, kPrivateKey, kKeyPassword};
    const struct Case {
        const char* name;
        QStringList first, later;
    } cases[] = {{"certificate after credentials", credentials, certificate},
                 {"credentials after certificate", certificate, credentials}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row and key file go together, so each order starts with nothing stored and its first
        // step has to make new keys.
        QFile::remove(kKeyFile);
        orvtest::sqliteExec(kDb, "DELETE FROM CORVVmoDetails");
        const StepRun first = step(c.first);
        ASSERT_EQ(first.result(c.first[0]), 0) << first.out.toStdString();
        const QString keyFile = stored().keyFile;

        // Reload and store run in the same process, so the store meets keys that were loaded and
        // not made there. Replacing them would cost the login stored first.
        const StepRun later = step(QStringList{"reload"} + c.later);
        EXPECT_EQ(later.result("reload"), 0);
        ASSERT_EQ(later.result(c.later[0]), 0);

        // A third process, which took part in neither store, must find both logins readable.
        const StepRun load = step({"load", "held"});
        EXPECT_EQ(load.result("load"), 0);
        EXPECT_EQ(load.value("held-user"), kUser);
        EXPECT_EQ(load.value("held-password"), simPassword());
        const Stored now = stored();
        EXPECT_EQ(now.keyFile, keyFile) << "no new keys";
        EXPECT_EQ(now.password, simPassword());
        EXPECT_EQ(now.keyPassword, kKeyPassword);
        EXPECT_FALSE(allLogs().contains("Unable to decrypt vmo"));
    }
}

// A store that fails at any step changes nothing a later process loads:
// every step runs in a process of its own.
TEST_F(CredentialStoreTest, AFailingStoreLeavesTheEarlierCredentialsLoadable)
{
    // The trigger makes each update fail while reads go on working, so the store gets as far as
    // its write to the row.
    const QString refuseUpdate =
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON CORVVmoDetails BEGIN SELECT RAISE(ABORT, 'no'); END;");
    const QString dropTrigger = QStringLiteral("DROP TRIGGER refuse;");
    // Moved and put back by operations of the failing process itself, around its store. That case
    // therefore has nothing to break or mend from outside.
    const QString moveTable = QStringLiteral("ALTER TABLE CORVVmoDetails RENAME TO aside;");
    const QString tableBack = QStringLiteral("ALTER TABLE aside RENAME TO CORVVmoDetails;");
    // Lies beside the key file, so the mending step has to move it back before the folder's
    // entries are compared.
    const QString keyAside = kVital + QStringLiteral("/key-aside");
    struct Case {
        const char* name;
        std::function<bool()> breakIt;
        QStringList operations;  // the store is the one whose result counts
        QString store;
        std::function<bool()> mendIt;
        const char* message;
    } const cases[] = {
        {"update refused",
         [&] { return orvtest::sqliteExec(kDb, refuseUpdate); },
         {"credentials", kUser, "new-Secret-1"},
         "credentials",
         [&] { return orvtest::sqliteExec(kDb, dropTrigger); },
         "Failed to update Vmo credentials to DB"},
        {"update refused while new keys are stored",
         [&] { return orvtest::sqliteExec(kDb, refuseUpdate); },
         {"storekey"},
         "storekey",
         [&] { return orvtest::sqliteExec(kDb, dropTrigger); },
         "Failed to update Vmo credentials to DB"},
        {"key file unwritable while new keys are stored",
         [] { return orvtest::fillDisk(kVital); },
         {"storekey"},
         "storekey",
         [&] { return QFile::remove(kVital + "/filler"); },
         "Failed to write AES key to file"},
        {"row unreadable",
         [] { return true; },
         {"sql", moveTable, "certificate", kCertificate, kPrivateKey, "new-Secret-2", "sql", tableBack},
         "certificate",
         [] { return true; },
         "Unable to read the stored Vmo credentials from DB"},
        {"key file unreadable",
         [&] { return QFile::rename(kKeyFile, keyAside) && QDir().mkpath(kKeyFile + "/inside"); },
         {"credentials", kUser, "new-Secret-3"},
         "credentials",
         [&] { return QDir(kKeyFile).removeRecursively() && QFile::rename(keyAside, kKeyFile); },
         "Failed to read from AES file"},
    };
    // Secrets of stores that fail must stay out of the logs as well.
    m_secrets << "new-Secret-1"
              << "new-Secret-2"
              << "new-Secret-3";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A disk of its own each time; a reader keeps the database's
        // side files, so that a full disk refuses only new files.
        ASSERT_TRUE(orvtest::mountSmallDisk(kVital, 1024));
        // Both logins are stored first, so that a failing store of one has the other to lose too.
        const StepRun earlier =
            step({"credentials", kUser, simPassword(), "certificate", kCertificate, kPrivateKey, kKeyPassword});
        ASSERT_EQ(earlier.result("certificate"), 0) << earlier.out.toStdString();
        QProcess reader;
        reader.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), kDb});
        ASSERT_TRUE(reader.waitForStarted());
        reader.write("SELECT count(*) FROM CORVVmoDetails;\n");
        // Waiting for the answer makes sure the reader has really opened the database before
        // anything is broken. It then stays connected until its input is closed at the end of the
        // case.
        ASSERT_TRUE(reader.waitForReadyRead(10000));
        const Stored before = stored();
        ASSERT_TRUE(before.keysOpen);
        const QStringList files = entries(kVital);

        ASSERT_TRUE(c.breakIt());
        // Messages of earlier steps and earlier cases lie before this offset and cannot satisfy
        // the search.
        const qint64 logFrom = allLogs().size();
        const StepRun failing = step(c.operations);
        // A failed operation is reported in the output, not by the exit status, so the process
        // itself still has to end normally.
        EXPECT_EQ(failing.rc, 0);
        EXPECT_NE(failing.result(c.store), 0) << failing.out.toStdString();
        // -100 would mean that the store never ran, which the check for a nonzero result alone
        // would accept.
        EXPECT_NE(failing.result(c.store), -100);
        EXPECT_TRUE(allLogs().mid(int(logFrom)).contains(c.message));
        ASSERT_TRUE(c.mendIt());

        EXPECT_EQ(entries(kVital), files) << "nothing left beside the key file";
        // Compares pass phrase, ciphers and key file as stored. The two halves of the key must
        // still belong together, even after a store of new keys that failed between them.
        EXPECT_EQ(stored(), before);
        const StepRun load = step({"load", "held"});
        EXPECT_EQ(load.result("load"), 0);
        EXPECT_EQ(load.value("held-user"), kUser);
        EXPECT_EQ(load.value("held-password"), simPassword());
        const Stored after = stored();
        EXPECT_EQ(after.password, simPassword());
        EXPECT_EQ(after.keyPassword, kKeyPassword);
        reader.closeWriteChannel();
        reader.waitForFinished(10000);
    }
}

// The first store of all fails before anything points at new keys; once the
// cause is gone the same store works.
TEST_F(CredentialStoreTest, AFailingFirstStoreLeavesNothingHalfWritten)
{
    // Refuses inserts and not updates, because the first store finds no row to update.
    const QString refuseInsert =
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON CORVVmoDetails BEGIN SELECT RAISE(ABORT, 'no'); END;");
    struct Case {
        const char* name;
        std::function<bool()> breakIt, mendIt;
        const char* message;
    } const cases[] = {
        {"insert refused", [&] { return orvtest::sqliteExec(kDb, refuseInsert); },
         [] { return orvtest::sqliteExec(kDb, "DROP TRIGGER refuse;"); }, "Failed to update Vmo credentials to DB"},
        {"disk full", [] { return orvtest::fillDisk(kVital); }, [] { return QFile::remove(kVital + "/filler"); },
         "Failed to write AES key to file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(orvtest::mountSmallDisk(kVital, 1024));
        // Besides showing that no row exists, this step creates the database on the fresh disk.
        // The reader and the trigger below need its table.
        ASSERT_EQ(step({"loadkeys"}).result("loadkeys"), 1) << "no row yet";
        QProcess reader;
        reader.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), kDb});
        ASSERT_TRUE(reader.waitForStarted());
        reader.write("SELECT count(*) FROM CORVVmoDetails;\n");
        ASSERT_TRUE(reader.waitForReadyRead(10000));
        const QStringList files = entries(kVital);

        ASSERT_TRUE(c.breakIt());
        const qint64 logFrom = allLogs().size();
        // Runs while the cause is in place, and its result must be exactly 1.
        const StepRun failing = step({"credentials", kUser, simPassword()});
        EXPECT_EQ(failing.result("credentials"), 1) << failing.out.toStdString();
        EXPECT_TRUE(allLogs().mid(int(logFrom)).contains(c.message));
        ASSERT_TRUE(c.mendIt());
        // The listing was taken before any key existed, so an equal one means that no key file was
        // left behind either.
        EXPECT_EQ(entries(kVital), files) << "no key file and nothing beside it";
        EXPECT_FALSE(stored().row);

        // The same call again with only the cause removed: the failure must have left nothing that
        // stands in the way.
        ASSERT_EQ(step({"credentials", kUser, simPassword()}).result("credentials"), 0);
        const StepRun load = step({"load", "held"});
        EXPECT_EQ(load.value("held-password"), simPassword());
        reader.closeWriteChannel();
        reader.waitForFinished(10000);
    }
}

TEST_F(CredentialStoreTest, TheKeyFileIsNeverWrittenThroughALink)
{
    openDatabase();
    const QString elsewhere = QStringLiteral("/opt/orv/tmp/elsewhere");
    // Writing through the link would create the target in the first round and overwrite it in the
    // second, so each round catches a different damage.
    for (const bool targetExists : {false, true}) {
        SCOPED_TRACE(targetExists ? "link to a file" : "dangling link");
        // Removes the link itself and not the file it points to, so the target is removed
        // separately.
        QFile::remove(kKeyFile);
        QFile::remove(elsewhere);
        orvtest::sqliteExec(kDb, "DELETE FROM CORVVmoDetails");
        if (targetExists) {
            ASSERT_TRUE(orvtest::writeTextFile(elsewhere, "theirs\n"));
        }
        ASSERT_TRUE(QFile::link(elsewhere, kKeyFile));
        auto store = adapter();
        ASSERT_EQ(store->updateVmoCredentials(kUser, simPassword()), 0);
        // The link must have been replaced by a regular file. The mode is read without following
        // links and so belongs to that new file.
        EXPECT_FALSE(QFileInfo(kKeyFile).isSymLink());
        EXPECT_EQ(modeOf(kKeyFile), 0600u);
        EXPECT_EQ(QFileInfo::exists(elsewhere), targetExists);
        if (targetExists) {
            EXPECT_EQ(orvtest::readTextFile(elsewhere), QByteArray("theirs\n"));
        }
        EXPECT_EQ(stored().password, simPassword());
    }
}

TEST_F(CredentialStoreTest, RemovalAndPartialSaves)
{
    openDatabase();
    auto store = adapter();
    // With nothing stored a removal returns 1 and only logs, so callers can tell it from a real
    // one.
    EXPECT_EQ(store->removeVmoCertificate(), 1);
    EXPECT_TRUE(logText().contains("DB does not contain Vmo certificate, doing nothing"));
    EXPECT_EQ(store->removeVmoCredentials(), 1);
    EXPECT_TRUE(logText().contains("DB does not contain Vmo credentials, doing nothing"));

    ASSERT_EQ(store->updateVmoCredentials(kUser, simPassword()), 0);
    ASSERT_EQ(store->updateVmoCertificate(kCertificate, kPrivateKey, kKeyPassword), 0);
    // Empty values leave the stored ones; a provider type other than 0 is written.
    const QString cipher = stored().passwordCipher;
    ASSERT_EQ(store->saveVmoCredentialsRecord(QString(), QStringLiteral("other-user"), QString(), 7), 0);
    Stored now = stored();
    EXPECT_EQ(now.user, "other-user");
    EXPECT_EQ(now.passwordCipher, cipher);
    EXPECT_EQ(orvtest::sqliteRows(kDb, "SELECT providertype_h_LONGLONG FROM CORVVmoDetails"), QStringList{"7"});
    // Type 0 leaves the column alone, so the 7 from the call before is still there.
    ASSERT_EQ(store->saveVmoCredentialsRecord(QString(), QString(), QString(), 0), 0);
    EXPECT_EQ(orvtest::sqliteRows(kDb, "SELECT providertype_h_LONGLONG FROM CORVVmoDetails"), QStringList{"7"});

    // The order matters for what follows: the first removal must keep the key file because the
    // other login's password still needs it, and only the second may delete it.
    EXPECT_EQ(store->removeVmoCredentials(), 0);
    EXPECT_TRUE(logText().contains("DB contain Vmo credentials, removing it"));
    now = stored();
    EXPECT_TRUE(now.user.isEmpty() && now.passwordCipher.isEmpty());
    EXPECT_EQ(now.keyPassword, kKeyPassword) << "the certificate keeps the key file";
    EXPECT_EQ(store->removeVmoCertificate(), 0);
    EXPECT_TRUE(logText().contains("In success"));
    EXPECT_FALSE(QFileInfo::exists(kKeyFile));
    now = stored();
    // Removing both logins empties their columns but does not delete the row.
    EXPECT_TRUE(now.row);
    EXPECT_FALSE(now.passphrase.isEmpty()) << "the pass phrase stays";
    EXPECT_TRUE(now.certificate.isEmpty() && now.privateKey.isEmpty() && now.keyPasswordCipher.isEmpty());
}

// A reload loads once; once nothing is stored it forgets both logins and
// ends the session made with them, so the next request uses neither.
TEST_F(CredentialStoreTest, ReloadLoadsOnceAndForgetsEveryLoginOnceNothingIsStored)
{
    openDatabase();
    Json::Value state;
    // With a token required, a request succeeds only after a login, so its result tells whether
    // the adapter still had one to use.
    state["require_token"] = true;
    sim->setState(state);
    auto service = adapter();
    EXPECT_EQ(service->reloadVmoCredentials(), 0) << "nothing stored, nothing remembered";

    // Stored by another process, so the adapter here can learn of both logins only through its
    // reload.
    ASSERT_EQ(step({"credentials", kUser, simPassword(), "certificate", kCertificate, kPrivateKey, kKeyPassword})
                  .result("certificate"),
              0);
    // Taken after that step, whose own logins must not be counted.
    const int loginsBefore = sessionCount("logins");
    EXPECT_EQ(service->reloadVmoCredentials(), 0);
    // A reload with the credentials already loaded returns 1 and does nothing more, while one that
    // finds nothing stored returns 0 each time, as the end of this test shows.
    EXPECT_EQ(service->reloadVmoCredentials(), 1) << "loaded once";
    QString user, password;
    service->getVmoCredentials(user, password);
    EXPECT_EQ(user, kUser);
    EXPECT_EQ(password, simPassword());
    QByteArray output;
    // The certificate login fails (no such file); the password logs in.
    EXPECT_EQ(service->executeRedfishCall(kRedfishOpRawGet, QStringLiteral("/redfish/v1/"), output, QString()), 0);
    // Exactly one more: the attempt with the certificate made no login that the simulator counted.
    EXPECT_EQ(sessionCount("logins"), loginsBefore + 1);
    EXPECT_EQ(sim->sessions()["live"].size(), 1u);

    const StepRun removal = step({"removecredentials", "removecertificate"});
    ASSERT_EQ(removal.result("removecertificate"), 0);
    ASSERT_FALSE(QFileInfo::exists(kKeyFile));
    const int logFrom = logText().size();
    EXPECT_EQ(service->reloadVmoCredentials(), 0);
    service->getVmoCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    EXPECT_EQ(sim->sessions()["live"].size(), 0u) << "the session ended with the wrapper";
    // The adapter tries to log in with nothing to offer, so the request ends in 21. The log lines
    // below show that neither remembered login was passed on.
    EXPECT_EQ(service->executeRedfishCall(kRedfishOpRawGet, QStringLiteral("/redfish/v1/"), output, QString()), 21);
    const QByteArray since = logText().mid(logFrom);
    EXPECT_TRUE(since.contains("Performing login"));
    EXPECT_FALSE(since.contains("Passing available Vmo certificate to login"));
    EXPECT_FALSE(since.contains("Passing available Vmo credentials to login"));
    EXPECT_EQ(sessionCount("logins"), loginsBefore + 1);
    EXPECT_EQ(service->reloadVmoCredentials(), 0);
}

// A certificate handed over in this process, with nothing stored, is not
// the store's to forget.
TEST_F(CredentialStoreTest, ReloadKeepsACertificateHandedOverWithNothingStored)
{
    openDatabase();
    auto command = adapter();
    command->setVmoCertificate(kCertificate, kPrivateKey, kKeyPassword);
    // Credentials handed over the same way fare differently: the reload clears them, while the
    // certificate survives and is offered at the next request.
    command->setVmoCredentials(QStringLiteral("typed-user"), QStringLiteral("typed-Secret-4"));
    m_secrets << "typed-Secret-4";
    const int logFrom = logText().size();
    EXPECT_EQ(command->reloadVmoCredentials(), 0);
    QString user, password;
    command->getVmoCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    QByteArray output;
    // The result is left unchecked, since no certificate file exists at that path. What counts is
    // that the log shows it being offered.
    command->executeRedfishCall(kRedfishOpRawGet, QStringLiteral("/redfish/v1/"), output, QString());
    EXPECT_TRUE(logText().mid(logFrom).contains("Passing available Vmo certificate to login"));
}

// What a load decrypts goes to the adapter masked; no clear copy of the
// password stays in this process's memory.
TEST_F(CredentialStoreTest, ALoadLeavesNoClearPasswordBehind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's memory is too large to scan";
#endif
    openDatabase();
    // Stored by another process from a file, so that this one never held
    // the text anywhere but on its stack.
    char secret[32];
    // Put together at run time in a stack array. The text is 16 characters long and fits the 32
    // bytes with its terminator.
    std::snprintf(secret, sizeof secret, "%s%d", "scan-Secret-", 4711);
    // Unbuffered: a buffered file would keep a copy on the heap.
    const int fd = ::open("/opt/orv/tmp/password", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, secret, std::strlen(secret)), ssize_t(std::strlen(secret)));
    ::close(fd);
    // Only the file's path travels as an argument. The password itself as an argument would have
    // to pass through strings on this process's heap.
    ASSERT_EQ(step({"passwordfile", kUser, "/opt/orv/tmp/password"}).result("passwordfile"), 0);
    QFile::remove(QStringLiteral("/opt/orv/tmp/password"));
    {
        auto service = adapter();
        ASSERT_EQ(service->reloadVmoCredentials(), 0);
        // The same text in UTF-16, the form a QString holds: 16 characters make 32 bytes to search
        // for. It is widened by hand because a QString would itself leave a copy on the heap.
        char16_t wide[32] = {};
        for (size_t i = 0; secret[i]; ++i)
            wide[i] = char16_t(secret[i]);
        // Scanned while the adapter is still alive, so a clear copy held in one of its members
        // would be found as well.
        EXPECT_FALSE(orvtest::inAnonymousMemory(secret, std::strlen(secret))) << "a UTF-8 copy";
        EXPECT_FALSE(orvtest::inAnonymousMemory(reinterpret_cast<const char*>(wide), std::strlen(secret) * 2))
            << "a QString copy";
    }
    // Only now into this process: the storing process's login and this
    // one's carried the password, this one's the decrypted text.
    int sent = 0;
    // Fetching the journal brings request bodies with the password into this process, so it must
    // stay after both scans.
    for (const Json::Value& e : sim->redfishJournal())
        sent += e["method"].asString() == "POST" && e["body"].asString().find(secret) != std::string::npos;
    EXPECT_EQ(sent, 2);
    EXPECT_FALSE(allLogs().contains(secret));
    CGlobal::wipeMemory(secret, sizeof secret);
}

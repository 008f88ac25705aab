// Controller credentials of an on-demand command, in this process against
// the simulator: which parameter records are taken, what is asked on the
// console (answers from a pipe on standard input; the echo itself is the
// terminal test's), what the adapter gets, what SET tests and stores, and
// that no secret reaches a log (the fixture's end).
#include "ondemandtest.h"
#include "qtprint.h"
#include "rest/koxadapter.h"
#include "rest/maskedcredential.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdio_ext.h>
#include <unistd.h>

// What the adapter holds for the certificate login.
class CKOXAdapterTestAccess
{
public:
    explicit CKOXAdapterTestAccess(const CKOXAdapter& a) : adapter(a) {}
    QString certificate() const { return adapter.m_certificatepath; }
    QString privateKey() const { return adapter.m_privatekeypath; }
    QString keyPassword() const { return RestCredentials::unmaskedText(adapter.m_privatekeypassword); }

private:
    const CKOXAdapter& adapter;
};

namespace {

using orvtest::kKeyPassword;
using orvtest::kPassword;
using orvtest::kUser;
using orvtest::kWrongPassword;

const char* const kCertificate = orvtest::kCertificateFile;
const char* const kKey = orvtest::kKeyFile;

const char* const kSaved =
    "Successfully saved Vmo credentials. Use the command orv -clearvmocreds to clear stored Vmo credentials.\n";
const char* const kRefused =
    "Vmo cannot be accessed with the username and password supplied.\nThe Vmo credentials were not saved.\n";
const char* const kPasswordPrompt = "Provide Vmo password for Vmo username: \n";

// Standard input reads this text, then its end, while one is alive.
class StdinFeed
{
public:
    explicit StdinFeed(const std::string& text)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        if (::write(fds[1], text.data(), text.size()) != ssize_t(text.size()))
            ADD_FAILURE() << "the answers do not fit the pipe";
        ::close(fds[1]);
        m_saved = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        __fpurge(stdin);
        std::clearerr(stdin);
    }
    ~StdinFeed()
    {
        __fpurge(stdin);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDIN_FILENO);
            ::close(m_saved);
        }
        std::clearerr(stdin);
    }
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

private:
    int m_saved = -1;
};

struct Parameter {
    const char* name;
    const char* value;  // null: the record has no value member
};

HIntentList parameterList(std::initializer_list<Parameter> parameters)
{
    HIntentList list;
    for (const Parameter& p : parameters) {
        HSharedPtr record = HSharedPtr::create(QStringLiteral("parameter"));
        record->setString(QStringLiteral("parameter_name"), QString::fromLatin1(p.name));
        if (p.value)
            record->setString(QStringLiteral("parameter_value"), QString::fromLatin1(p.value));
        record->setInt(QStringLiteral("parameter_index"), -1);
        list.append(record);
    }
    return list;
}

QStringList namesOf(const HIntentList& list)
{
    QStringList names;
    bool ok = false;
    for (const HSharedPtr& p : list)
        names << p->getStringValue(QStringLiteral("parameter_name"), ok);
    return names;
}

class CredentialsTest : public orvtest::SessionRuleTest
{
protected:
    void SetUp() override
    {
        SessionRuleTest::SetUp();
        if (IsSkipped())
            return;
        m_argv[0] = m_program.data();
        renewApp();
    }
    void TearDown() override
    {
        m_app.reset();
        SessionRuleTest::TearDown();
    }

    // A new application object: one at a time.
    void renewApp()
    {
        m_app.reset();
        m_app = std::make_unique<CZQTOOLSApplication>(m_argc, m_argv, false, true);
    }
    // The credentials step of a command, its console output and the
    // parameter records it left.
    std::string handle(int index, HIntentList& parameters, const std::string& answers = std::string())
    {
        StdinFeed feed(answers);
        orvtest::StdoutCapture out;
        m_handled = m_app->handleVMOCredentials(index, HSharedPtr(), parameters);
        return out.take();
    }
    std::pair<QString, QString> adapterPair() const
    {
        QString user, password;
        m_app->adapter()->getVmoCredentials(user, password);
        return {user, password};
    }
    int managerReads()
    {
        int n = 0;
        for (const Json::Value& e : sim->redfishJournal(true))
            n += e["method"].asString() == "GET" && normalized(e["uri"].asString()) == "/redfish/v1/managers";
        return n;
    }

    QByteArray m_program = QByteArrayLiteral("/opt/orv/bin/orv");
    char* m_argv[2] = {nullptr, nullptr};
    int m_argc = 1;
    std::unique_ptr<CZQTOOLSApplication> m_app;
    // What the last step returned: false when SET could not store its pair.
    bool m_handled = false;
};

}  // namespace

TEST_P(CredentialsTest, AUserNameAndPasswordForSetAndForOtherCommands)
{
    const struct {
        const char* label;
        int index;
        HIntentList parameters;
        std::string answers;
        std::string out;
        QStringList left;  // the records the command still sees
        QString user, password;  // what the adapter holds after
        bool stored;  // the adapter's pair is what the store holds
        int managerReads;  // the connection test's read, made only after its login succeeded
    } cases[] = {
        {"SET stores a good pair",
         6,
         parameterList({{"VMOUSERNAME", kUser}, {"MODE", "autodeploy"}, {"VMOPASSWORD", kPassword}}),
         "",
         kSaved,
         {"MODE"},
         kUser,
         kPassword,
         true,
         1},
        {"names in any case",
         6,
         parameterList({{"vmousername", kUser}, {"VmoPassword", kPassword}}),
         "",
         kSaved,
         {},
         kUser,
         kPassword,
         true,
         1},
        {"a later record replaces an earlier one",
         6,
         parameterList({{"VMOUSERNAME", "nobody"},
                        {"VMOPASSWORD", kWrongPassword},
                        {"VMOUSERNAME", kUser},
                        {"VMOPASSWORD", kPassword}}),
         "",
         kSaved,
         {},
         kUser,
         kPassword,
         true,
         1},
        {"the password asked for, trimmed",
         6,
         parameterList({{"VMOUSERNAME", kUser}}),
         std::string("  ") + kPassword + "  \n",
         std::string(kPasswordPrompt) + "\n" + kSaved,
         {},
         kUser,
         kPassword,
         true,
         1},
        {"an empty password value is asked for",
         6,
         parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", ""}}),
         std::string(kPassword) + "\n",
         std::string(kPasswordPrompt) + "\n" + kSaved,
         {},
         kUser,
         kPassword,
         true,
         1},
        {"an answer of blanks is an empty password",
         6,
         parameterList({{"VMOUSERNAME", kUser}}),
         "   \n",
         std::string(kPasswordPrompt) + "\n" + kRefused,
         {},
         kUser,
         "",
         false,
         0},
        {"no answer at all",
         6,
         parameterList({{"VMOUSERNAME", kUser}}),
         "",
         std::string(kPasswordPrompt) + "\n" + kRefused,
         {},
         kUser,
         "",
         false,
         0},
        {"SET refuses a pair the controller refuses",
         6,
         parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", kWrongPassword}}),
         "",
         kRefused,
         {},
         kUser,
         kWrongPassword,
         false,
         0},
        {"another command uses the pair without a test",
         2,
         parameterList({{"SERVERSETTINGS", ""}, {"VMOUSERNAME", kUser}, {"VMOPASSWORD", kWrongPassword}}),
         "",
         "",
         {"SERVERSETTINGS"},
         kUser,
         kWrongPassword,
         false,
         0},
        {"a password alone is dropped",
         6,
         parameterList({{"VMOPASSWORD", kPassword}, {"MODE", "ondemand"}}),
         "",
         "",
         {"MODE"},
         "",
         "",
         false,
         0},
        {"records without a value are taken all the same",
         6,
         parameterList({{"VMOUSERNAME", nullptr}, {"VMOPASSWORD", nullptr}}),
         "",
         "",
         {},
         "",
         "",
         false,
         0},
        {"no credentials", 2, parameterList({{"SERVERSETTINGS", ""}}), "", "", {"SERVERSETTINGS"}, "", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(storedPair(), std::make_pair(QString(), QString())) << "nothing stored before";
        sim->redfishJournal(true);
        HIntentList parameters = c.parameters;
        EXPECT_EQ(handle(c.index, parameters, c.answers), c.out);
        EXPECT_EQ(namesOf(parameters), c.left);
        EXPECT_EQ(adapterPair(), std::make_pair(c.user, c.password));
        EXPECT_EQ(storedPair(), c.stored ? std::make_pair(c.user, c.password) : std::make_pair(QString(), QString()));
        EXPECT_EQ(managerReads(), c.managerReads);
        EXPECT_EQ(m_handled, c.index != 6 || c.user.isEmpty() || c.stored);
        const std::string message = c.out.substr(c.out.rfind('\n', c.out.size() - 2) + 1);
        if (c.index == 6 && !c.out.empty()) {
            EXPECT_TRUE(logText().contains(message.substr(0, 40).c_str())) << message;
        }
        // A new object for the next case, and nothing stored.
        CKOXAdapter cleaner(QStringLiteral("/opt/orv/bin"), false, true);
        ASSERT_EQ(cleaner.removeVmoCredentials(), 0);
        renewApp();
    }
}

// A pair stored earlier is loaded when the command gives none, and a pair
// that replaces it is what the next process loads.
TEST_P(CredentialsTest, AStoredPairIsLoadedWhenNoneIsGiven)
{
    HIntentList first = parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", kPassword}});
    ASSERT_EQ(handle(6, first), kSaved);
    renewApp();
    HIntentList none;
    EXPECT_EQ(handle(2, none), "");
    EXPECT_EQ(adapterPair(), std::make_pair(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
    // A refused pair leaves the stored one alone. Each command is a new
    // process, whose adapter has no session yet when its pair is tested.
    renewApp();
    HIntentList refused = parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", kWrongPassword}});
    EXPECT_EQ(handle(6, refused), kRefused);
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
}

// A pair is tested by its own login: a refused login fails the test
// whatever a read without a session gives, and a session of an earlier pair
// in the same process is no test of a new one.
TEST_P(CredentialsTest, APairIsTestedByItsOwnLogin)
{
    const int failedBefore = sim->sessions()["failed_logins"].asInt();
    HIntentList wrong = parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", kWrongPassword}});
    EXPECT_EQ(handle(6, wrong), kRefused);
    EXPECT_EQ(sim->sessions()["failed_logins"].asInt(), failedBefore + 1);
    EXPECT_EQ(storedPair(), std::make_pair(QString(), QString()));

    renewApp();
    HIntentList good = parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", kPassword}});
    ASSERT_EQ(handle(6, good), kSaved);
    const Json::ArrayIndex live = sim->sessions()["live"].size();
    ASSERT_GE(live, 1u);
    HIntentList wrongAgain = parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", kWrongPassword}});
    EXPECT_EQ(handle(6, wrongAgain), kRefused);
    EXPECT_EQ(sim->sessions()["failed_logins"].asInt(), failedBefore + 2);
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
    EXPECT_EQ(sim->sessions()["live"].size(), live - 1) << "the earlier pair's session is ended, not left behind";
}

TEST_P(CredentialsTest, AStoreThatCannotBeWrittenIsReported)
{
    // The key file's place is taken: no keys can be made or read.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/opt/orv/vital/orv_aes")));
    HIntentList parameters = parameterList({{"VMOUSERNAME", kUser}, {"VMOPASSWORD", kPassword}});
    EXPECT_EQ(handle(6, parameters),
              "Error while saving credentials to database.\nThe Vmo credentials were not saved.\n");
    EXPECT_FALSE(m_handled);
    EXPECT_TRUE(logText().contains("Error while saving credentials to database."));
    // The pair still serves this process.
    EXPECT_EQ(adapterPair(), std::make_pair(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
}

TEST_P(CredentialsTest, ACertificateAsksForItsKeyAndThePasswordOfTheKey)
{
    const std::string keyPathPrompt = "Enter private key path :\n";
    const std::string question = "Does private key has an associated password(yes/no) :\n";
    const std::string passwordPrompt = "Enter private key password :\n";
    const std::string key = kKey;
    const struct {
        const char* label;
        const char* certificate;
        std::string answers;
        std::string out;  // the shown answers come back from the program
        QString key, keyPassword;
    } cases[] = {
        {"a missing certificate asks nothing", "/opt/orv/tmp/none.pem", "", "", "", ""},
        {"a missing key asks no more", kCertificate, "/opt/orv/tmp/none.key\n",
         keyPathPrompt + "/opt/orv/tmp/none.key\n", "/opt/orv/tmp/none.key", ""},
        {"a key without a password", kCertificate, "  " + key + "\nno\n",
         keyPathPrompt + "  " + key + "\n" + question + "no\n", kKey, ""},
        {"an empty answer is no", kCertificate, key + "\n\n", keyPathPrompt + key + "\n" + question + "\n", kKey, ""},
        {"YES", kCertificate, key + "\nYES\n" + kKeyPassword + "\n",
         keyPathPrompt + key + "\n" + question + "YES\n" + passwordPrompt + "\n", kKey, kKeyPassword},
        {"an answer that holds yes", kCertificate, key + "\n oh Yes please\n  " + kKeyPassword + " \n",
         keyPathPrompt + key + "\n" + question + " oh Yes please\n" + passwordPrompt + "\n", kKey, kKeyPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HIntentList parameters = parameterList({{"VMOCERTIFICATE", c.certificate}, {"MODE", "autostage"}});
        // SET stores no certificate, and says so.
        EXPECT_EQ(handle(6, parameters, c.answers), c.out +
                                                        "The Vmo certificate is used for this command only and is not "
                                                        "stored. Use orv -addcertificate to store one.\n");
        EXPECT_EQ(namesOf(parameters), QStringList{"MODE"});
        const CKOXAdapterTestAccess held(*m_app->adapter());
        EXPECT_EQ(held.certificate(), QString::fromLatin1(c.certificate));
        EXPECT_EQ(held.privateKey(), c.key);
        EXPECT_EQ(held.keyPassword(), c.keyPassword);
        // Without a user name the stored credentials are what is used.
        EXPECT_EQ(adapterPair(), std::make_pair(QString(), QString()));
        renewApp();
    }

    // A certificate record without a value stays for the command.
    HIntentList parameters = parameterList({{"VMOCERTIFICATE", nullptr}});
    EXPECT_EQ(handle(6, parameters), "");
    EXPECT_EQ(namesOf(parameters), QStringList{"VMOCERTIFICATE"});
}

// The credentials step comes before the recovery marker: SET with a pair
// stores it, then the command is refused.
TEST_P(CredentialsTest, SetStoresThePairBeforeTheMarkerRefusesIt)
{
    m_app.reset();
    orvtest::OnDemandTest::leaveRecoveryMarker();
    const orvtest::CommandRun run =
        runCommand({"-set", "vmousername=operator", "vmopassword=Op-S3cret!", "mode=autodeploy"});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out, std::string(kSaved) + "ORV initialization is in progress, please retry the command later.\n");
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
}

INSTANTIATE_TEST_SUITE_P(Controller, CredentialsTest, ::testing::Bool(), orvtest::SessionRuleTest::ruleName);

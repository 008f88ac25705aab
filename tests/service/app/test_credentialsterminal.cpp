// The shipped program's credential prompts on a real terminal (a
// pseudo-terminal of this test) against the simulator: what the screen
// shows of each answer, the SET outcome, the pair the store then holds, and
// that no secret reaches the screen or any log.
#include "ondemandtest.h"
#include "qtprint.h"
#include "terminalrun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using orvtest::kKeyPassword;
using orvtest::kPassword;
using orvtest::kUser;
using orvtest::kWrongPassword;
using TerminalTest = orvtest::ProgramTest;

const char* const kCertificate = orvtest::kCertificateFile;
const char* const kKey = orvtest::kKeyFile;

const char* const kPasswordPrompt = "Provide Vmo password for Vmo username: \n";
const char* const kSaved =
    "Successfully saved Vmo credentials. Use the command orv -clearvmocreds to clear stored Vmo credentials.\n";
const char* const kRefused = "Vmo cannot be accessed with the username and password supplied.\n";

using orvtest::readScreen;
using orvtest::runOnTerminal;
using orvtest::TerminalRun;

}  // namespace

// The password typed at the prompt is not shown; DEL takes back the last
// key. The pair is tested, stored, and SET goes on without it.
TEST_F(TerminalTest, SetAsksForThePasswordWithoutShowingIt)
{
    const TerminalRun run = runOnTerminal({"-set", "vmousername=operator", "mode=autodeploy"},
                                          {{kPasswordPrompt, std::string(kPassword) + "x\x7f\n"}});
    EXPECT_EQ(run.status, 0) << run.screen;
    const std::string after = run.screen.substr(run.screen.find(kPasswordPrompt) + std::string(kPasswordPrompt).size());
    EXPECT_EQ(after.rfind(std::string("\n") + kSaved, 0), 0u) << run.screen;
    EXPECT_NE(run.screen.find("Set Mode: autodeploy\n"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find(kPassword), std::string::npos) << run.screen;
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
}

// A pair the controller refuses is said so and not stored; a pair stored
// before stays.
TEST_F(TerminalTest, SetRefusesAPairTheControllerRefuses)
{
    TerminalRun run = runOnTerminal({"-set", "vmousername=operator", "vmopassword=Op-S3cret!"}, {});
    ASSERT_NE(run.screen.find(kSaved), std::string::npos) << run.screen;
    run = runOnTerminal({"-set", "vmousername=operator", "mode=autostage"},
                        {{kPasswordPrompt, std::string(kWrongPassword) + "\n"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.screen.find(std::string(kPasswordPrompt) + "\n" + kRefused), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find(kSaved), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find(kWrongPassword), std::string::npos) << run.screen;
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
}

// The key path and the yes are shown as typed (DEL erases on the screen
// too); the key password is not.
TEST_F(TerminalTest, TheCertificatePromptsShowOnlyWhatIsNotSecret)
{
    const std::string key = kKey;
    const TerminalRun run =
        runOnTerminal({"-deploy", "offlinehighsecurity", std::string("vmocertificate=") + kCertificate},
                      {{"Enter private key path :\n", key + "Z\x7f\n"},
                       {"Does private key has an associated password(yes/no) :\n", "Yes\n"},
                       {"Enter private key password :\n", std::string(kKeyPassword) + "\n"}});
    EXPECT_EQ(run.status, 1);
    const std::string expected = "Enter private key path :\n" + key + "Z\b \b\n" +
                                 "Does private key has an associated password(yes/no) :\nYes\n" +
                                 "Enter private key password :\n\n";
    EXPECT_NE(run.screen.find(expected), std::string::npos) << run.screen;
    // Outside the offline mode the offline deploy refuses in its log only.
    EXPECT_EQ(run.screen.find("not available"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find(kKeyPassword), std::string::npos) << run.screen;
    // A certificate is not a pair: nothing is stored.
    EXPECT_EQ(storedPair(), std::make_pair(QString(), QString()));
}

namespace {

struct SignalAtPrompt {
    const char* name;
    int signal;
    const char* typed;  // the key that makes the terminal send it; null: kill()
};

void PrintTo(const SignalAtPrompt& c, std::ostream* os)
{
    *os << c.name;
}

class PromptSignalTest : public TerminalTest, public testing::WithParamInterface<SignalAtPrompt>
{};

// A signal that ends the program at the password prompt, typed on the
// terminal or sent, ends it as that signal does, and gives the terminal
// its echo and line input back.
TEST_P(PromptSignalTest, TheTerminalGetsItsEchoBack)
{
    const SignalAtPrompt& c = GetParam();
    int master = -1;
    const pid_t pid = orvtest::forkOnTerminal(master, [] {
        // SIGQUIT would leave a core file.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::unsetenv("ZEPHRAN");
        ::execl("/opt/orv/bin/orv", "/opt/orv/bin/orv", "-set", "vmousername=operator", static_cast<char*>(nullptr));
    });
    ASSERT_GE(pid, 0);
    // The terminal stays open on this side once the program has gone.
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen.find(kPasswordPrompt) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           readScreen(master, screen) >= 0) {
    }
    termios atPrompt{};
    ASSERT_EQ(::tcgetattr(terminal, &atPrompt), 0);
    if (c.typed)
        EXPECT_EQ(::write(master, c.typed, 1), 1);
    else
        EXPECT_EQ(::kill(pid, c.signal), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    ::close(terminal);
    ::close(master);

    ASSERT_NE(screen.find(kPasswordPrompt), std::string::npos) << screen;
    EXPECT_FALSE(atPrompt.c_lflag & ECHO) << "the prompt reads without echo";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ICANON);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PromptSignalTest,
    testing::Values(SignalAtPrompt{"CtrlC", SIGINT, "\x03"}, SignalAtPrompt{"CtrlBackslash", SIGQUIT, "\x1c"},
                    SignalAtPrompt{"SIGTERM", SIGTERM, nullptr}, SignalAtPrompt{"SIGHUP", SIGHUP, nullptr}),
    [](const testing::TestParamInfo<SignalAtPrompt>& param) { return std::string(param.param.name); });

}  // namespace

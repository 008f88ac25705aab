// A program, or a function, on a pseudo-terminal of the test's own: what
// the screen shows, and answers typed at the prompts of a dialogue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvtest {

struct TerminalRun {
    int status = -1;  // the exit status; -1 when it did not end by itself
    std::string screen;  // what the terminal showed, line ends as "\n"
};

// A prompt the screen shows, and what is typed once it has.
using TerminalDialogue = std::vector<std::pair<std::string, std::string>>;

// child runs in a new process on a new terminal and must not return; the
// terminal's master end comes back in master. The child's pid, or -1.
inline pid_t forkOnTerminal(int& master, const std::function<void()>& child)
{
    master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        child();
        ::_exit(127);
    }
    return pid;
}

// What the terminal shows next, added to the screen (line ends as "\n"):
// 0 when nothing came within 100 ms, -1 once the program has closed it.
inline int readScreen(int master, std::string& screen)
{
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0)
        return 0;
    char buffer[512];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0)
        return -1;  // EIO: the program has closed its terminal
    for (ssize_t i = 0; i < got; ++i)
        if (buffer[i] != '\r')
            screen += buffer[i];
    return 1;
}

// Runs the shipped program with these arguments on a new terminal. Whenever
// the screen shows the next prompt of the dialogue, its answer is typed.
inline TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const TerminalDialogue& dialogue)
{
    std::vector<std::string> words{"/opt/orv/bin/orv"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    TerminalRun run;
    int master = -1;
    const pid_t pid = forkOnTerminal(master, [&] {
        ::unsetenv("ZEPHRAN");
        ::execv(argv[0], argv.data());
    });
    if (pid < 0)
        return run;
    size_t next = 0;
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const int shown = readScreen(master, run.screen);
        if (shown < 0)
            break;
        if (shown > 0 && next < dialogue.size()) {
            const size_t at = run.screen.find(dialogue[next].first, seen);
            if (at != std::string::npos) {
                seen = at + dialogue[next].first.size();
                const std::string& answer = dialogue[next].second;
                EXPECT_EQ(::write(master, answer.data(), answer.size()), ssize_t(answer.size()));
                ++next;
            }
        }
    }
    EXPECT_EQ(next, dialogue.size()) << "prompts not shown:\n" << run.screen;
    // The terminal closes a moment before the program has ended.
    int wstatus = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && (ended = ::waitpid(pid, &wstatus, WNOHANG)) == 0; ++i)
        ::usleep(10000);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
    } else if (ended == pid && WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    }
    ::close(master);
    return run;
}

}  // namespace orvtest

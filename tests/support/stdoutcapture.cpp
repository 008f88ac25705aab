/*
 * Points standard output at an unlinked temporary file; take(), which the destructor also calls,
 * puts the old descriptor back and reads the file from its start.
 */
#include "stdoutcapture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace orvtest {

StdoutCapture::StdoutCapture()
{
    // Text buffered earlier must go to the old output, not into the capture.
    std::cout.flush();
    std::fflush(stdout);
    char name[] = "/tmp/orv-stdout-XXXXXX";
    m_file = ::mkstemp(name);
    if (m_file < 0)
        return;
    ::unlink(name);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(m_file, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    take();
}

std::string StdoutCapture::take()
{
    if (m_file < 0)
        return std::string();
    // Flushed before the switch back, or buffered text would miss the file.
    std::cout.flush();
    std::fflush(stdout);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string text;
    char buffer[4096];
    ::lseek(m_file, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(m_file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(m_file);
    m_file = -1;
    return text;
}

}  // namespace orvtest

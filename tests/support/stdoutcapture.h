// StdoutCapture: what the process prints to its standard output (C stdio
// and std::cout alike) while one is alive, through a file, not a pipe, so
// a long print never blocks.
#pragma once

#include <string>

namespace orvtest {

class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();

    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and returns what was printed; later calls return "".
    std::string take();

private:
    int m_saved = -1;
    int m_file = -1;
};

}  // namespace orvtest

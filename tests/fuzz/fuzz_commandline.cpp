// The on-demand command line parsed into a command record: no crash, no
// leak, no hang; a failed parse hands out no record. The parse of
// EXPORTCONFIG creates the export file's directory, so the target runs in
// the sandbox with the machine's trees read-only (fuzzinput.h) and parses
// from a private working directory.
#include "commands/commandlineparser.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orvfuzz::keepFilesPrivate(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const orvfuzz::PrivateWorkingDirectory cwd;
    CCommandLineParser parser(nullptr);
    parser.initCommandTable();
    const QString line = orvfuzz::text(data + 1, size - 1);
    const bool parsed = data[0] & 1 ? parser.parseSingleCommand(line) : parser.parse(line);
    const HSharedPtr command = parser.getCommand();
    if (!parsed && command)
        orvfuzz::fail("a failed parse handed out a record", line);
    if (command)
        command->toJson();
    return 0;
}

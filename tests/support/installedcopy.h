// A test program that runs the application object in-process needs what the
// installed program has: its executable in "/opt/orv/bin", so that
// QCoreApplication::applicationDirPath() is that directory and "../data"
// beside it holds the data files. Inside the sandbox, whose /opt/orv is
// private, the program copies itself there and runs the copy.
#pragma once

namespace orvtest {

// Returns when the program already runs from "/opt/orv/bin" or outside the
// sandbox; otherwise replaces the process with the copy, same arguments.
void runFromInstallDirectory(char** argv);

}  // namespace orvtest

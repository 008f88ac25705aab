// The cycle tests run the application object in-process, as the installed
// program's copy: the data files are found beside it.
#include "installedcopy.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    orvtest::runFromInstallDirectory(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

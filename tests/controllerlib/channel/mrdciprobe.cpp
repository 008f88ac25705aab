// Opens one channel the way the agent does and prints the device status and
// the channel number: "STATUS CHANNEL". Run by the device tests as an
// unprivileged user, for whom socket file modes count.
//
//   mrdciprobe FIRST COUNT   (the search starts at channel FIRST of COUNT)
#include "orvctl/mrdci.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (MrdCiInitialize(nullptr) != 0) {
        std::printf("%u -1\n", unsigned(kCiNoDevices));
        return 0;
    }
    // The seed whose first rand() starts the search where the test wants it.
    const int first = argc > 1 ? std::atoi(argv[1]) : 0;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 4;
    unsigned seed = 1;
    for (; seed < 100000; ++seed) {
        std::srand(seed);
        if (int(double(std::rand()) / 2147483648.0 * channels) == first)
            break;
    }
    std::srand(seed);
    MrdCiHandle* handle = nullptr;
    const CiStatus status = MrdCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0);
    std::printf("%u %d\n", unsigned(status), handle ? MrdCiGetChannelNumber(handle, nullptr) : -1);
    if (handle)
        MrdCiClose(handle);
    MrdCiTerminate();
    return 0;
}

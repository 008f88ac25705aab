// The pause after a failed REST attempt. It waits through the controller
// library's clock, so tests shorten it with zqsrv::Clock::SetTestPace like
// every other wait, and it counts the pauses taken in this process.
#pragma once

class CRestPause
{
public:
    static void sleep(int milliseconds);
    static int count();
    static void resetCount();
};

// The blackbox feeder above is, for now, our own stand-in: the host channel
// to the controller does not exist yet. The stand-in keeps every call in
// memory, and appends one line per call to the file named by the environment
// variable ORV_BLACKBOX_JOURNAL when that is set. Its channel is open only
// when a journal file is named or a caller opened it with
// BlackboxStandIn_SetChannelAvailable; otherwise InitBlackboxLibrary fails,
// as the real library does without a controller channel.
#pragma once

#include <string>
#include <vector>

struct BlackboxStandInCall {
    std::string function;  // "LogBlackboxData", "DescribeBlackboxCode", ...
    int handle = 0;
    int value = 0;  // class number, code or size, by function
    int currentCode = -1;  // feeder code in effect for LogBlackboxData
    std::string bytes;  // data or descriptors as passed
    int result = 0;
};

void BlackboxStandIn_SetChannelAvailable(bool available);
// The next DescribeBlackboxField answers this result instead of 0.
void BlackboxStandIn_FailNextFieldDescription(int result);
std::vector<BlackboxStandInCall> BlackboxStandIn_Calls();
void BlackboxStandIn_ClearCalls();
int BlackboxStandIn_InitCount();

// Blackbox feeder interface: writes records into the management controller's
// blackbox log. Results are ints: 0 success, -1 refused parameters or a
// request that could not be sent, other values are the controller's codes.
#pragma once

// First call of the process opens the blackbox channel; later calls count.
// Non-zero when the channel is open, 0 when it could not be created.
int InitBlackboxLibrary();
// The call that brings the count to 0 closes the channel.
void TerminateBlackboxLibrary();
// Opens the channel's device ahead of the first request, its settle pause
// included (KvatOpen); any thread. Non-zero when it is open.
int OpenBlackboxChannel();

// A feeder class for a name of at most 31 characters; its number or -1.
int AllocateBlackboxClass(const char* name);
// classNumber 1..255, flags with bit 27 clear, size > 0, handle given.
int RegisterBlackboxFeeder(const char* name, int classNumber, unsigned int flags, int size, int* handle);
int UnregisterBlackboxFeeder(int handle);
// The code (below 256) of the following data records.
int SetBlackboxFeederCode(int handle, int code);
// Lists of 96-byte descriptors; size a non-zero multiple of 96.
int DescribeBlackboxCode(int handle, int size, const void* descriptors);
int DescribeBlackboxField(int handle, int size, const void* descriptors);
// One data record of at most 976 bytes under the current code.
int LogBlackboxData(int handle, const void* data, int size);

// Size of one code or field descriptor and the largest data record.
constexpr int kBlackboxDescriptorSize = 96;
constexpr int kBlackboxMaxRecordSize = 976;

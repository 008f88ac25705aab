// Stand-in for the blackbox feeder until the host channel exists: calls are
// checked like the real library checks them and recorded (see
// blackboxstandin.h).
#include "blackboxstandin.h"
#include "orvctl/blackboxfeeder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// When the list reaches this size, record drops the oldest half before adding the next entry, so
// 10000 entries become 5000 and then 5001. A test that makes very many calls sees only the recent
// ones.
constexpr size_t kMaxCalls = 10000;

struct StandIn {
    // Each public function holds this lock from its checks until its entry is recorded, so the
    // entries stand in the order in which the state changed.
    std::recursive_mutex lock;
    // Successful opens minus closes, never below zero. Classes and feeders are refused while it is
    // zero.
    int initCount = 0;
    bool forcedAvailable = false;
    int nextClass = 0;
    int nextHandle = 0;
    // Zero means nothing is armed. Any other value is used up by the next well-formed field
    // description.
    int failNextField = 0;
    // Current code per handle; handles are small numbers.
    int currentCode[256] = {};
    std::vector<BlackboxStandInCall> calls;
};

StandIn& standIn()
{
    // Built on first use, so a call made while other static objects are still being constructed
    // finds it ready.
    static StandIn s;
    return s;
}

const char* journalPath()
{
    // Read again on each call, so a change of the variable takes effect at once. A variable that
    // is set but empty counts as not set.
    const char* p = std::getenv("ORV_BLACKBOX_JOURNAL");
    return p && *p ? p : nullptr;
}

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Reading the bytes as unsigned keeps those above 0x7f from giving a negative index. The byte
    // 0xa7 becomes "a7", and tabs or line ends in the data cannot break up a journal line.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes no lock itself: the caller must hold it. The result is handed back unchanged, so a
// function can record its call and return in one statement.
int record(const char* function, int handle, int value, const void* bytes, int size, int result)
{
    StandIn& s = standIn();
    BlackboxStandInCall call;
    call.function = function;
    call.handle = handle;
    call.value = value;
    // For a handle outside 1 to 255 the entry keeps its default code of -1.
    if (handle > 0 && handle < 256)
        call.currentCode = s.currentCode[handle];
    if (bytes && size > 0)
        call.bytes.assign(static_cast<const char*>(bytes), size_t(size));
    call.result = result;
    if (const char* path = journalPath()) {
        // Opened and closed for each entry, so a line is in the file as soon as the call returns.
        // If the file cannot be opened, the entry is still kept in memory.
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\t%d\t%d\t%d\t%s\t%d\n", function, handle, value, call.currentCode,
                         hexOf(call.bytes).c_str(), result);
            std::fclose(f);
        }
    }
    // A long-running service must not grow without bound.
    if (s.calls.size() >= kMaxCalls)
        s.calls.erase(s.calls.begin(), s.calls.begin() + kMaxCalls / 2);
    s.calls.push_back(std::move(call));
    return result;
}

bool validHandle(int handle)
{
    return handle > 0 && handle < 256;
}

}  // namespace

void BlackboxStandIn_SetChannelAvailable(bool available)
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    standIn().forcedAvailable = available;
}

void BlackboxStandIn_FailNextFieldDescription(int result)
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    standIn().failNextField = result;
}

std::vector<BlackboxStandInCall> BlackboxStandIn_Calls()
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    return standIn().calls;
}

void BlackboxStandIn_ClearCalls()
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    standIn().calls.clear();
}

int BlackboxStandIn_InitCount()
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    return standIn().initCount;
}

int InitBlackboxLibrary()
{
    StandIn& s = standIn();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const bool open = s.forcedAvailable || journalPath();
    if (open)
        ++s.initCount;
    // Success is 1 and failure 0 here, unlike the functions below that answer 0 or -1. The
    // recorded value is the count after the call, which a failed call leaves as it was.
    return record("InitBlackboxLibrary", 0, s.initCount, nullptr, 0, open ? 1 : 0);
}

void TerminateBlackboxLibrary()
{
    StandIn& s = standIn();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // A surplus call leaves the count at zero but is still recorded.
    if (s.initCount > 0)
        --s.initCount;
    record("TerminateBlackboxLibrary", 0, s.initCount, nullptr, 0, 0);
}

int AllocateBlackboxClass(const char* name)
{
    StandIn& s = standIn();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    int result = -1;
    // Class numbers run from 1 to 255 and then start over: 0 gives 1, 254 gives 255, 255 gives 1.
    // A refused call uses up no number.
    if (name && std::strlen(name) <= 31 && s.initCount > 0)
        result = s.nextClass = s.nextClass % 255 + 1;
    return record("AllocateBlackboxClass", 0, result, name, name ? int(std::strlen(name)) : 0, result);
}

int RegisterBlackboxFeeder(const char* name, int classNumber, unsigned int flags, int size, int* handle)
{
    StandIn& s = standIn();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    int result = -1;
    if (name && classNumber >= 1 && classNumber <= 255 && !(flags & (1u << 27)) && size > 0 && handle &&
        s.initCount > 0) {
        *handle = s.nextHandle = s.nextHandle % 255 + 1;
        // Handle numbers are reused after 255 registrations, so the code set by an earlier holder
        // of the number is wiped here.
        s.currentCode[*handle] = -1;
        result = 0;
    }
    return record("RegisterBlackboxFeeder", handle ? *handle : 0, classNumber, name, name ? int(std::strlen(name)) : 0,
                  result);
}

int UnregisterBlackboxFeeder(int handle)
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    // Only handle 0 is refused. The handle's current code stays until its number is given out
    // again.
    return record("UnregisterBlackboxFeeder", handle, 0, nullptr, 0, handle == 0 ? -1 : 0);
}

int SetBlackboxFeederCode(int handle, int code)
{
    StandIn& s = standIn();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    int result = -1;
    if (validHandle(handle) && code >= 0 && code < 256) {
        s.currentCode[handle] = code;
        result = 0;
    }
    // Recorded after the change, so the entry shows the new code when the call succeeded and the
    // previous one when it was refused.
    return record("SetBlackboxFeederCode", handle, code, nullptr, 0, result);
}

int DescribeBlackboxCode(int handle, int size, const void* descriptors)
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    // The size must be a whole number of descriptors. A refused call is recorded with its size but
    // without bytes, so its pointer is not read.
    const bool ok = handle != 0 && size > 0 && size % kBlackboxDescriptorSize == 0 && descriptors;
    return record("DescribeBlackboxCode", handle, size, descriptors, ok ? size : 0, ok ? 0 : -1);
}

int DescribeBlackboxField(int handle, int size, const void* descriptors)
{
    StandIn& s = standIn();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const bool ok = handle != 0 && size > 0 && size % kBlackboxDescriptorSize == 0 && descriptors;
    int result = ok ? 0 : -1;
    // A malformed call fails with -1 and leaves the armed result waiting for the next well-formed
    // one.
    if (ok && s.failNextField) {
        result = s.failNextField;
        s.failNextField = 0;
    }
    return record("DescribeBlackboxField", handle, size, descriptors, ok ? size : 0, result);
}

int LogBlackboxData(int handle, const void* data, int size)
{
    std::lock_guard<std::recursive_mutex> g(standIn().lock);
    // A record of size zero is accepted even with a null pointer.
    const bool ok = handle != 0 && size >= 0 && size <= kBlackboxMaxRecordSize && (data || size == 0);
    return record("LogBlackboxData", handle, size, data, ok ? size : 0, ok ? 0 : -1);
}

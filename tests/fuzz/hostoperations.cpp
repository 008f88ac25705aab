/*
 * Maps a number to one short exchange with the controller, so that a target can let its input
 * choose the operation. runHostOperation reduces the number and handles the plain calls itself,
 * while runBlob and runBlackbox wrap those that need a channel or a registered feeder around them.
 * Results are dropped or only decide whether the next call is made.
 */
#include "hostoperations.h"

#include "orvctl/blackboxfeeder.h"
#include "orvctl/blobcommand.h"
#include "orvctl/kvat.h"
#include "orvctl/trelcommand.h"
#include "orvctl/vmo.h"
#include "orvctl/vmoblob.h"

#include <vector>

namespace orvfuzz {

namespace {

// Takes 0 to 4, which are operations 5 to 9 of runHostOperation. Each case breaks out to the
// shared Close at the end.
void runBlob(unsigned operation)
{
    TREL::Channel channel(0);
    switch (operation) {
    case 0: {
        zqsrv::Buffer out;
        Vmo::BlobInfo info = Vmo::BlobInfo::Default();
        Vmo::BLOB::Read(&channel, Vmo::BLOB::kVolatile, "FUZZKEY", &out, &info, nullptr);
        break;
    }
    case 1: {
        std::vector<zqsrv::String> keys;
        Vmo::BLOB::List(&channel, Vmo::BLOB::kVolatile, &keys);
        break;
    }
    case 2: {
        // The length passed is sizeof minus one, which leaves out the terminating NUL.
        static const char request[] = "GET /redfish/v1/ HTTP/1.1\r\nHost: vmo\r\n\r\n";
        zqsrv::Buffer reply;
        Vmo::BLOB::Redfish(&channel, request, sizeof request - 1, &reply);
        break;
    }
    case 3: {
        static const uint8_t payload[5000] = {1, 2, 3};
        Vmo::BLOB::Write(&channel, Vmo::BLOB::kVolatile, "FUZZKEY", payload, sizeof payload, nullptr, nullptr);
        break;
    }
    default: {
        TREL::CMD::BLOB blob;
        // The length and the information are read only after the query has succeeded.
        if (blob.GetInfo(&channel, Vmo::BLOB::kVolatile, "FUZZKEY")) {
            blob.DataLength();
            blob.Info();
        }
        break;
    }
    }
    channel.Close();
}

void runBlackbox()
{
    if (!InitBlackboxLibrary())
        return;
    const int classNumber = AllocateBlackboxClass("FuzzFeeder");
    int handle = -1;
    // The class number is checked first, so a failed allocation registers nothing. The handle is
    // used only after registration returned 0.
    if (classNumber > 0 && RegisterBlackboxFeeder("FuzzFeeder", classNumber, 0, 64, &handle) == 0) {
        SetBlackboxFeederCode(handle, 1);
        LogBlackboxData(handle, "record", 6);
        UnregisterBlackboxFeeder(handle);
    }
    // Reached whether or not the feeder was registered, to pair with the successful initialization
    // above.
    TerminateBlackboxLibrary();
}

}  // namespace

void runHostOperation(unsigned operation)
{
    switch (operation % kHostOperations) {
    case 0:
        Vmo::GetSecurityState(nullptr);
        break;
    case 1:
        Vmo::GetFirmwareVersionString(nullptr);
        break;
    case 2:
        Vmo::GetFileFromRepo(nullptr, "fuzz.bin", "/tmp/fuzz-repo.bin");
        break;
    case 3: {
        HCHANNEL channel = nullptr;
        if (KvatCreate(&channel, 0) == 0) {
            KvatPing(channel);
            KvatResetAndVerify(channel, 1);
            KvatClose(channel);
        }
        break;
    }
    case 4:
        runBlackbox();
        break;
    default:
        // Only remainders 5 to 9 get here, so the unsigned subtraction cannot wrap: 18 gives 8,
        // then 3, the blob write.
        runBlob(operation % kHostOperations - 5);
        break;
    }
}

}  // namespace orvfuzz

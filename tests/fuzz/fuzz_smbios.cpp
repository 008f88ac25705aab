// The SMBIOS reader on any table file, and the Redfish host interface read
// from its structures: no crash, no leak, no hang; every structure a lookup
// hands out lies inside the table. Runs in the sandbox, where the fixed path
// of the table is private.
#include "fuzzinput.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/hostinterface.h"
#include "orvctl/smbios.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvfuzz::requireSandbox();
    QDir().mkpath(QFileInfo(QString::fromLatin1(zqsrv::kSmbiosDevicePath)).absolutePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    {
        QFile file(QString::fromLatin1(zqsrv::kSmbiosDevicePath));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(orvfuzz::bytes(data, size)) != int(size))
            orvfuzz::fail("cannot write the table file");
    }
    zqsrv::SMBIOS table(true);
    for (unsigned type : {0u, 1u, 42u, 127u, 224u})
        for (unsigned n = 0;; ++n) {
            const zqsrv::SmbiosStructure s = table.Find(type, n);
            if (!s)
                break;
            if (s.Type() != type || s.Length() < 4 || s.Length() > table.TableLength())
                orvfuzz::fail("a structure outside the table");
            uint16_t word = 0;
            s.Word(s.Length() - 1, word);
            if (type == 42)
                Vmo::HostInterface::Parse(s);
        }
    table.IsTpmEnabledAndPresent();
    return 0;
}

// The controller's Redfish host interface from a type-42 SMBIOS structure:
// which descriptions are used, and reads that stay inside the structure.
#include "orvctl/hostinterface.h"
#include "orvctl/smbios.h"
#include "orvctl/vnic.h"
#include "smbiosfixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using orvtest::SmbiosFixture;
using Record = SmbiosFixture::ProtocolRecord;

// Builds SMBIOS tables with the fixture, writes them where the SMBIOS reader looks, and checks
// which host interface descriptions are accepted. Data goes from a Record through the structure's
// fields into a table file, then through a new zqsrv::SMBIOS and its Find to
// Vmo::HostInterface::Parse. The last two tests ask the static VNIC calls instead, which answer
// port 443 and an empty address while there is no usable description. A table has to be written
// before the lookup that should see it.
class HostInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override { ORV_REQUIRE_SANDBOX(); }
};

QByteArray ipv4(int a, int b, int c, int d)
{
    const char bytes[] = {char(a), char(b), char(c), char(d)};
    return QByteArray(bytes, 4);
}

Record redfish(const QByteArray& address, quint16 port)
{
    // The address format is left at its default, so this helper is for IPv4 only; the IPv6 cases
    // call the fixture themselves and pass 2.
    return SmbiosFixture::redfishOverIp(address, port);
}

TEST_F(HostInterfaceTest, DescriptionsThatAreUsedOrNot)
{
    const QByteArray ipv6 = QByteArray::fromHex("fe800000000000000000000000000001");
    const Record usable = redfish(ipv4(169, 254, 95, 120), 443);
    // Fields without the four header bytes, so that a case can pair them with a length byte that
    // does not fit. A length of 4 + 2 + 9 = 15 covers offsets 0 to 14 and leaves the record count
    // at offset 15 outside; a length of 6 does the same to the device type at offset 6.
    const QByteArray usableFields = SmbiosFixture::hostInterfaceFields({usable});
    struct Expected {
        std::string address;
        quint16 port;
    };
    // An empty expected means that Parse must give nothing. The lambdas capture usable,
    // usableFields and ipv6 by reference, so those have to outlive the loop that runs them.
    const struct {
        const char* name;
        SmbiosFixture::Steps build;
        std::optional<Expected> expected;
    } cases[] = {
        {"IPv4 service on port 443", [&](SmbiosFixture& f) { f.addHostInterface({usable}); },
         Expected{"169.254.95.120", 443}},
        {"port 8443", [](SmbiosFixture& f) { f.addHostInterface({redfish(ipv4(10, 0, 0, 255), 8443)}); },
         Expected{"10.0.0.255", 8443}},
        {"port 0 is kept", [](SmbiosFixture& f) { f.addHostInterface({redfish(ipv4(192, 168, 1, 2), 0)}); },
         Expected{"192.168.1.2", 0}},
        {"PCI network device", [&](SmbiosFixture& f) { f.addHostInterface({usable}, 3); }, std::nullopt},
        {"interface type other than network",
         [&](SmbiosFixture& f) { f.add(42, SmbiosFixture::hostInterfaceFields({usable}, 2, 0x41)); }, std::nullopt},
        {"interface-specific data of 7 bytes",
         [&](SmbiosFixture& f) {
             // The seven bytes start with 02, the device type also passed as 2, so the short data
             // alone has to cause the refusal.
             f.add(42,
                   SmbiosFixture::hostInterfaceFields({usable}, 2, 0x40, -1, QByteArray::fromHex("02010203040506")));
         },
         std::nullopt},
        {"IPv6 service only",
         [&](SmbiosFixture& f) { f.addHostInterface({SmbiosFixture::redfishOverIp(ipv6, 443, 2)}); }, std::nullopt},
        {"IPv6 record skipped for the IPv4 one",
         [&](SmbiosFixture& f) {
             // The two ports differ so that a mix of the records would show: 80 belongs to the
             // IPv6 one, 8443 to the IPv4 one.
             f.addHostInterface({SmbiosFixture::redfishOverIp(ipv6, 80, 2), redfish(ipv4(10, 1, 1, 1), 8443)});
         },
         Expected{"10.1.1.1", 8443}},
        {"other protocol first",
         [&](SmbiosFixture& f) {
             // The reader has to step over all 120 bytes of the first record to land on the
             // second.
             f.addHostInterface({Record{2, QByteArray(120, '\x01')}, redfish(ipv4(10, 2, 2, 2), 443)});
         },
         Expected{"10.2.2.2", 443}},
        {"protocol data of 91 bytes skipped",
         [&](SmbiosFixture& f) {
             f.addHostInterface(
                 {SmbiosFixture::redfishOverIp(ipv4(10, 3, 3, 3), 443, 1, ""), redfish(ipv4(10, 4, 4, 4), 443)});
         },
         Expected{"10.4.4.4", 443}},
        {"no protocol records", [](SmbiosFixture& f) { f.addHostInterface({}); }, std::nullopt},
        {"record count 0 before a record",
         [&](SmbiosFixture& f) { f.add(42, SmbiosFixture::hostInterfaceFields({usable}, 2, 0x40, 0)); }, std::nullopt},
        {"record count above the records present",
         [&](SmbiosFixture& f) {
             // Five records are claimed and one is there. The next structure holds a usable
             // description, so a reader that went on past the first structure's end would run into
             // those bytes.
             f.add(42, SmbiosFixture::hostInterfaceFields({SmbiosFixture::redfishOverIp(ipv6, 443, 2)}, 2, 0x40, 5))
                 .add(42, usableFields);
         },
         std::nullopt},
        {"no type-42 structure", [](SmbiosFixture& f) { f.add(1, QByteArray()).addEnd(); }, std::nullopt},
        // The length byte cuts the structure; the bytes after it still hold
        // the whole description, and must not be read as part of it.
        {"record cut by the length byte",
         [&](SmbiosFixture& f) { f.add(42, usableFields, {}, 4 + usableFields.size() - 10); }, std::nullopt},
        {"record count outside the formatted part", [&](SmbiosFixture& f) { f.add(42, usableFields, {}, 4 + 2 + 9); },
         std::nullopt},
        {"device type outside the formatted part", [&](SmbiosFixture& f) { f.add(42, usableFields, {}, 6); },
         std::nullopt},
        {"header-only structure", [&](SmbiosFixture& f) { f.add(42, usableFields, {}, 4); }, std::nullopt},
        {"table cut inside the structure",
         [&](SmbiosFixture& f) {
             // The length byte claims all the fields, but only 60 bytes follow the header, so the
             // table ends 64 bytes into the structure.
             f.add(1, QByteArray())
                 .addRaw(QByteArray::fromHex("2a") + char(4 + usableFields.size()) + QByteArray::fromHex("0002") +
                         usableFields.left(60));
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SmbiosFixture::writeBuilt(c.build));
        zqsrv::SMBIOS smbios(true);
        const std::optional<Vmo::HostInterface> found = Vmo::HostInterface::Parse(smbios.Find(42, 0));
        // This stops the test on a mismatch, so c.expected surely has a value wherever found has
        // one below.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->AddressString(), c.expected->address);
            EXPECT_EQ(found->Port(), c.expected->port);
        }
    }
}

TEST_F(HostInterfaceTest, NullOrOtherStructureIsNoDescription)
{
    EXPECT_FALSE(Vmo::HostInterface::Parse(zqsrv::SmbiosStructure()));
    const QByteArray fields = SmbiosFixture::hostInterfaceFields({redfish(ipv4(10, 9, 9, 9), 443)});
    // The same kind of fields is accepted under type 42, so only the type can be the reason for
    // the refusal.
    ASSERT_TRUE(SmbiosFixture().add(43, fields).write());
    zqsrv::SMBIOS smbios(true);
    EXPECT_FALSE(Vmo::HostInterface::Parse(smbios.Find(43, 0)));
}

// The process-wide description: each test runs in a process of its own.
TEST_F(HostInterfaceTest, VnicLooksAgainUntilADescriptionAppears)
{
    // No table is written yet. These three calls must not settle the answer, or the table written
    // next would go unseen.
    EXPECT_FALSE(Vmo::VNIC::Exists());
    EXPECT_EQ(Vmo::VNIC::GetPort(), 443);
    EXPECT_EQ(Vmo::VNIC::GetAddressString(), "");

    // Port 0 tells a port that was read from the default of 443.
    ASSERT_TRUE(SmbiosFixture().add(1, QByteArray()).addHostInterface({redfish(ipv4(169, 254, 0, 1), 0)}).write());
    EXPECT_TRUE(Vmo::VNIC::Exists());
    EXPECT_EQ(Vmo::VNIC::GetPort(), 0);
    EXPECT_EQ(Vmo::VNIC::GetAddressString(), "169.254.0.1");
}

TEST_F(HostInterfaceTest, VnicLooksOnlyAtTheFirstType42Structure)
{
    const Record usable = redfish(ipv4(169, 254, 0, 1), 8443);
    // The first structure is refused for its device type 3, the second would be usable. Port 8443
    // below would reveal that the second was taken.
    ASSERT_TRUE(SmbiosFixture().addHostInterface({usable}, 3).addHostInterface({usable}).write());
    EXPECT_FALSE(Vmo::VNIC::Exists());
    EXPECT_EQ(Vmo::VNIC::GetPort(), 443);
    EXPECT_EQ(Vmo::VNIC::GetAddressString(), "");
}

}  // namespace

// Builds the host's SMBIOS file: the 31-byte entry point, then a structure
// table. Structures are added in order; lengths and counts can be set to
// lie, so that readers can be shown short, cut and lying tables.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>

namespace orvtest {

class SmbiosFixture
{
public:
    // One protocol record of a host interface.
    struct ProtocolRecord {
        quint8 type = 4;
        QByteArray data;
    };

    // Redfish-over-IP protocol data naming the service address and port.
    // addressFormat 1 is IPv4 (the first four address bytes), 2 IPv6.
    static ProtocolRecord redfishOverIp(const QByteArray& address, quint16 port, quint8 addressFormat = 1,
                                        const QByteArray& hostName = "vmo");
    // The formatted fields after the header of a type-42 structure: interface
    // type, interface-specific data (a USB device of deviceType unless data
    // is given), the record count (records.size() unless given) and records.
    static QByteArray hostInterfaceFields(const QList<ProtocolRecord>& records, quint8 deviceType = 2,
                                          quint8 interfaceType = 0x40, int recordCount = -1,
                                          const QByteArray& interfaceData = QByteArray());

    // A structure: header, fields, strings and the end of its string set.
    // lengthByte replaces the formatted length when it is 0 to 255.
    SmbiosFixture& add(quint8 type, const QByteArray& fields, const QStringList& strings = {}, int lengthByte = -1);
    // The maker's trusted-module structure with its flag byte at offset 4.
    SmbiosFixture& addTpm(quint8 flags);
    SmbiosFixture& addHostInterface(const QList<ProtocolRecord>& records, quint8 deviceType = 2);
    SmbiosFixture& addEnd();
    // Bytes as given, for tables that end in the middle of a structure.
    SmbiosFixture& addRaw(const QByteArray& bytes);

    const QByteArray& table() const { return m_table; }
    // The entry point followed by the table.
    QByteArray file() const;
    // Writes file() to the host's SMBIOS path (inside the sandbox).
    bool write() const;
    static bool writeFile(const QByteArray& content);
    // Writes the table that the steps build on a new fixture.
    using Steps = std::function<void(SmbiosFixture&)>;
    static bool writeBuilt(const Steps& steps);

private:
    QByteArray m_table;
    int m_structures = 0;
    quint16 m_nextHandle = 0x0100;
};

}  // namespace orvtest

/*
 * Assembles an SMBIOS image in memory and writes it to the path the program reads. The add
 * functions append structures to one growing table while a structure count and the next handle
 * advance beside it. Only file() builds the entry point, from the table's length and count at that
 * moment, so structures added later need another call.
 */
#include "smbiosfixture.h"

#include "orvctl/fixedpaths.h"
#include "testsupport.h"

namespace orvtest {

namespace {

// Low byte first: 0x1f3a is stored as 3a 1f.
void appendWord(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value & 0xff));
    bytes.append(char(value >> 8));
}

// The byte that brings the sum over [from, to) to 0 modulo 256: a sum of 0xf0 gives 0x10. The
// checksum's own place must still hold 0 when this runs.
char checksum(const QByteArray& bytes, int from, int to)
{
    quint8 sum = 0;
    for (int i = from; i < to; ++i)
        sum = quint8(sum + quint8(bytes[i]));
    return char(quint8(0x100 - sum));
}

}  // namespace

SmbiosFixture::ProtocolRecord SmbiosFixture::redfishOverIp(const QByteArray& address, quint16 port,
                                                           quint8 addressFormat, const QByteArray& hostName)
{
    // The fixed part is 91 bytes, its last one the host name's length; the name follows, so "vmo"
    // makes 94 in all.
    QByteArray data(91, '\0');
    data.replace(0, 16, QByteArray::fromHex("4f52564d4f534552564943452d555549"));  // service UUID
    data[16] = 1;  // host address assigned statically
    data[17] = 1;  // host address IPv4
    data.replace(18, 4, QByteArray::fromHex("a9fe0002"));  // 169.254.0.2
    data.replace(34, 4, QByteArray::fromHex("ffff0000"));
    data[50] = 1;  // service address assigned statically
    data[51] = char(addressFormat);
    // Takes out as many bytes as it puts in, so the later offsets hold: a 4-byte address leaves
    // the other 12 zero, and one over 16 is cut.
    data.replace(52, qMin(address.size(), 16), address.left(16));
    data.replace(68, 4, QByteArray::fromHex("ffff0000"));
    data[84] = char(port & 0xff);
    data[85] = char(port >> 8);
    data[90] = char(hostName.size());
    data.append(hostName);
    return ProtocolRecord{4, data};
}

QByteArray SmbiosFixture::hostInterfaceFields(const QList<ProtocolRecord>& records, quint8 deviceType,
                                              quint8 interfaceType, int recordCount, const QByteArray& interfaceData)
{
    QByteArray device = interfaceData;
    // Only a null array asks for the default data; an empty one that is not null gives a data
    // length of 0.
    if (device.isNull()) {
        // Device type, vendor and product ids, serial number string descriptor.
        device.append(char(deviceType));
        appendWord(device, 0x1f3a);
        appendWord(device, 0x0042);
        device.append(QByteArray::fromHex("0603"
                                          "3100"
                                          "3200"));
    }
    QByteArray fields;
    fields.append(char(interfaceType));
    fields.append(char(device.size()));
    fields.append(device);
    fields.append(char(recordCount >= 0 ? recordCount : records.size()));
    for (const ProtocolRecord& record : records) {
        fields.append(char(record.type));
        fields.append(char(record.data.size()));
        fields.append(record.data);
    }
    return fields;
}

SmbiosFixture& SmbiosFixture::add(quint8 type, const QByteArray& fields, const QStringList& strings, int lengthByte)
{
    m_table.append(char(type));
    // The length counts the 4 header bytes and the fields but not the strings, so addEnd() states
    // 4.
    m_table.append(char(lengthByte >= 0 && lengthByte <= 255 ? lengthByte : 4 + fields.size()));
    appendWord(m_table, m_nextHandle++);
    m_table.append(fields);
    for (const QString& text : strings) {
        m_table.append(text.toLatin1());
        m_table.append('\0');
    }
    // A string set ends in two zero bytes: after strings the last one's terminator is the first of
    // them, without strings both are written here.
    if (strings.isEmpty())
        m_table.append('\0');
    m_table.append('\0');
    ++m_structures;
    return *this;
}

SmbiosFixture& SmbiosFixture::addTpm(quint8 flags)
{
    return add(224, QByteArray(1, char(flags)) + QByteArray::fromHex("000000"));
}

SmbiosFixture& SmbiosFixture::addHostInterface(const QList<ProtocolRecord>& records, quint8 deviceType)
{
    return add(42, hostInterfaceFields(records, deviceType));
}

SmbiosFixture& SmbiosFixture::addEnd()
{
    return add(127, QByteArray());
}

SmbiosFixture& SmbiosFixture::addRaw(const QByteArray& bytes)
{
    // Neither the count nor the handle moves, so the entry point's structure count leaves these
    // bytes out.
    m_table.append(bytes);
    return *this;
}

QByteArray SmbiosFixture::file() const
{
    QByteArray entry;
    entry.append("_SM_");
    entry.append('\0');  // checksum
    entry.append(char(31));
    entry.append(char(2));  // version 2.8
    entry.append(char(8));
    appendWord(entry, 0x0100);  // largest structure
    entry.append(QByteArray(6, '\0'));
    entry.append("_DMI_");
    entry.append('\0');  // intermediate checksum
    // The length field has 16 bits: a longer table states 0xffff but is still appended whole.
    appendWord(entry, quint16(qMin(m_table.size(), 0xffff)));
    entry.append(QByteArray::fromHex("00f00e00"));  // table address
    appendWord(entry, quint16(m_structures));
    entry.append(char(0x28));
    // The inner checksum comes first, because the outer one sums all 31 bytes, this one included.
    entry[21] = checksum(entry, 16, 31);
    entry[4] = checksum(entry, 0, 31);
    return entry + m_table;
}

bool SmbiosFixture::write() const
{
    return writeFile(file());
}

bool SmbiosFixture::writeFile(const QByteArray& content)
{
    return writeTextFile(QString::fromLatin1(zqsrv::kSmbiosDevicePath), content);
}

bool SmbiosFixture::writeBuilt(const Steps& steps)
{
    SmbiosFixture fixture;
    steps(fixture);
    return fixture.write();
}

}  // namespace orvtest

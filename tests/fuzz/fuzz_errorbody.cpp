// A controller reply body through the strict reader of pages and error
// bodies, and through the keeping of an error body's MessageId: no throw, no
// crash; a record only for exactly one JSON object; the id kept only from a
// text "MessageId" of the first "@Message.ExtendedInfo" entry, otherwise
// left as it was.
#include "fuzzinput.h"
#include "orv/processstate.h"
#include "rest/controllererrorbody.h"
#include "rest/restjson.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text between leading and trailing JSON white space, without the
// padding of NULs at its end.
QByteArray trimmed(const QByteArray& text)
{
    int begin = 0;
    int end = text.size();
    while (end > begin && text.at(end - 1) == '\0')
        --end;
    while (begin < end && isJsonSpace(text.at(begin)))
        ++begin;
    while (end > begin && isJsonSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The MessageId the body names, read apart from the record model; false
// when it names none as a text.
bool namedMessageId(const QByteArray& body, QString& id)
{
    const int brace = body.indexOf('{');
    if (brace < 0)
        return false;
    const QByteArray text = body.mid(brace);
    // The record model refuses what it cannot hold; nothing is kept then.
    if (!recordFromJsonObject(text))
        return false;
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["allowComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    const QByteArray unpadded = trimmed(text);
    if (!reader->parse(unpadded.constData(), unpadded.constData() + unpadded.size(), &root, nullptr) ||
        !root.isObject())
        orvfuzz::fail("a record of a text jsoncpp refuses");
    const Json::Value& error = root["error"];
    if (!error.isObject())
        return false;
    const Json::Value& info = error["@Message.ExtendedInfo"];
    if (!info.isArray() || info.empty() || !info[0].isObject())
        return false;
    const Json::Value& messageId = info[0]["MessageId"];
    if (!messageId.isString())
        return false;
    // The record model's texts end at a NUL ("\u0000").
    id = QString::fromUtf8(messageId.asCString());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray body = orvfuzz::bytes(data, size);

    const HSharedPtr record = recordFromJsonObject(body);
    if (record) {
        const QByteArray inner = trimmed(body);
        if (!inner.startsWith('{') || !inner.endsWith('}') || inner.contains('\0'))
            orvfuzz::fail("a record of a text that is not one JSON object", QString::fromUtf8(body));
    }

    const QString before = QStringLiteral("Fuzz.Earlier.Id");
    orvState().g_vmoErrorMessageId = before;
    keepControllerMessageId(body);
    QString named;
    if (namedMessageId(body, named)) {
        if (orvState().g_vmoErrorMessageId != named)
            orvfuzz::fail("the first entry's MessageId was not kept",
                          orvState().g_vmoErrorMessageId + QStringLiteral(" != ") + named);
    } else if (orvState().g_vmoErrorMessageId != before) {
        orvfuzz::fail("an id kept from a body that names none", orvState().g_vmoErrorMessageId);
    }
    return 0;
}

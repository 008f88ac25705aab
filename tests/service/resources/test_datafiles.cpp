// The data files shipped in /opt/orv/data: page defaults, providers, message
// registries and page schemas, plain in the repo and gzip-compressed by the
// build for the controller.
#include "commands/command.h"
#include "orv/agentfileconstants.h"
#include "orv/chintent.h"
#include "orv/controllerconstants.h"
#include "orv/helpconstants.h"
#include "orv/messageid.h"
#include "orv/orvversion.h"
#include "orv/processstate.h"
#include "orv/tasksettingsfileconstants.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Program directory of the installed tree. The file constants and the "../data/..." names used
// below resolve against it, so "../data/ORVSettings.json" ends up as
// /opt/orv/data/ORVSettings.json.
const QString kShippedAppDir = QStringLiteral("/opt/orv/bin");

// Path of a data file in the source tree. The tests of shipped files use the paths under /opt/orv
// instead, which lets them compare one copy with the other.
QString sourceData(const QString& name)
{
    return orvtest::sourceDir() + QStringLiteral("/data/") + name;
}

// Reads without text translation, because the gzip test compares exact bytes. A file that can't be
// opened and an empty file both give an empty array, so callers that must tell content from
// nothing check for emptiness.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Strict parse: no comments, no trailing commas, one root object.
bool parseStrict(const QByteArray& bytes, Json::Value& root, std::string& errors)
{
    // strictMode also rejects duplicate member names. Without that, a member entered twice would
    // silently keep only one of its values.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &errors);
}

// Loads and parses a source data file. The checks are EXPECT because ASSERT needs a void function;
// after a failure the caller goes on with whatever was parsed, possibly a null value, and may
// report further failures.
Json::Value loadJson(const QString& name)
{
    Json::Value root;
    std::string errors;
    const QByteArray bytes = readBytes(sourceData(name));
    EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
    EXPECT_TRUE(parseStrict(bytes, root, errors)) << name.toStdString() << ": " << errors;
    return root;
}

// The build version in the spelling that "@odata.type" uses: 2.5.5 would become 2_5_5. The "v" in
// front is added by the callers.
std::string underscoreVersion()
{
    std::string v = kOrvShortVersion;
    for (char& c : v)
        if (c == '.')
            c = '_';
    return v;
}

// The twelve files the controller receives gzip-compressed.
const std::vector<std::string> kCompressedStems = {"ORVRegistryEN_Redfish",
                                                   "ORVRegistryEN_Legacy",
                                                   "ORVRegistryJP_Redfish",
                                                   "ORVRegistryJP_Legacy",
                                                   "ORVSchema_Redfish",
                                                   "ORVSchema_Legacy",
                                                   "ORVSettingsSchema_Redfish",
                                                   "ORVSettingsSchema_Legacy",
                                                   "ORVTasksettings_Redfish",
                                                   "ORVTasksettings_Legacy",
                                                   "ORVSystemInventorySchema_Redfish",
                                                   "ORVSystemInventorySchema_Legacy"};

// Full file names, unlike the stems above, as the registry tests open only the plain source files.
// A further language needs its files in both lists to get the content checks and the gzip check.
const std::vector<std::string> kRegistries = {"ORVRegistryEN_Redfish.json", "ORVRegistryEN_Legacy.json",
                                              "ORVRegistryJP_Redfish.json", "ORVRegistryJP_Legacy.json"};

// A page's defaults file and the schemas that must accept it.
struct PageDefaults {
    const char* file;
    // Holds more than one schema when the same defaults file serves both trees.
    std::vector<const char*> schemas;
};
// ORV.json and ORVTasksettings.json are shared by the two trees and must satisfy both schemas. The
// settings page has a separate defaults file for each tree, so each is paired with one schema
// only.
const std::vector<PageDefaults> kPageDefaults = {
    {"ORV.json", {"ORVSchema_Redfish.json", "ORVSchema_Legacy.json"}},
    {"ORVSettings_Vor10.json", {"ORVSettingsSchema_Redfish.json"}},
    {"ORVSettings.json", {"ORVSettingsSchema_Legacy.json"}},
    {"ORVTasksettings.json", {"ORVTasksettings_Redfish.json", "ORVTasksettings_Legacy.json"}},
};

// The page object of a schema: behind "$ref" on Redfish, the root on legacy.
const Json::Value& pageSchema(const Json::Value& schema)
{
    // The last segment of the reference names the definition: "#/definitions/Page" looks up "Page"
    // under "definitions". The result refers into the argument, so a caller that passes a
    // temporary has to copy from it or finish with it within the same expression.
    if (schema.isMember("$ref")) {
        const std::string ref = schema["$ref"].asString();
        return schema["definitions"][ref.substr(ref.rfind('/') + 1)];
    }
    return schema;
}

// Collects the ids the program can name by probing a range of codes and skipping those without an
// id. A message code outside -10 to 300 isn't seen here: its registry entry would be reported as
// one that no code names, so widen the range when adding such a code.
QSet<QString> registryIds()
{
    QSet<QString> ids;
    for (int code = -10; code <= 300; ++code) {
        const QString id = messageIdForCode(code);
        if (!id.isEmpty())
            ids.insert(id);
    }
    return ids;
}

// Placeholders %1, %2, ... used in a registry text.
std::set<int> placeholders(const std::string& text)
{
    // A set, so a text that repeats %1 counts it once. The pattern takes all the digits, which
    // makes %10 the number 10 and not 1 followed by a zero.
    std::set<int> out;
    const QRegularExpression re(QStringLiteral("%(\\d+)"));
    auto it = re.globalMatch(QString::fromStdString(text));
    while (it.hasNext())
        out.insert(it.next().captured(1).toInt());
    return out;
}

// Compares a value with a schema type name. A type not listed here, including the empty text that
// an absent "type" gives, matches nothing, so a schema that starts using another type such as
// "number" needs a branch of its own.
bool jsonTypeMatches(const Json::Value& value, const std::string& type)
{
    if (type == "string")
        return value.isString();
    if (type == "boolean")
        return value.isBool();
    // A boolean is excluded explicitly so that true can't pass for the integer 1.
    if (type == "integer")
        return value.isIntegral() && !value.isBool();
    if (type == "object")
        return value.isObject();
    if (type == "array")
        return value.isArray();
    return false;
}

// Every member of `value` is described by `schema` with its JSON type, down
// through objects and array elements.
void expectDescribed(const Json::Value& value, const Json::Value& schema, const std::string& where)
{
    // An absent "type" reads as empty text and fails the next check, so each schema level reached
    // by this walk has to state its type.
    const std::string type = schema["type"].asString();
    EXPECT_TRUE(jsonTypeMatches(value, type)) << where << " is not of type " << type;
    // The walk follows the value and not the schema: a member the schema describes but the value
    // lacks isn't reported. An object whose schema has no "properties" is checked for its type
    // only.
    if (value.isObject() && schema.isMember("properties")) {
        for (const std::string& name : value.getMemberNames()) {
            const Json::Value& property = schema["properties"][name];
            // Lookup in a const value gives null for an unknown name. Skipping the recursion then
            // avoids a second, misleading type failure for the same member.
            if (property.isNull()) {
                ADD_FAILURE() << where << "." << name << " is missing from the schema";
                continue;
            }
            expectDescribed(value[name], property, where + "." + name);
        }
    } else if (value.isArray() && schema.isMember("items")) {
        // One "items" schema applies to each element. The index goes into the path, so a failure
        // reads like "page.List[0].Name".
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            expectDescribed(value[i], schema["items"], where + "[" + std::to_string(i) + "]");
    }
}

// Walks objects and arrays to any depth and names the path of each empty array it finds. Scalars
// and empty objects pass.
void expectNoEmptyList(const Json::Value& value, const std::string& where)
{
    if (value.isArray()) {
        EXPECT_FALSE(value.empty()) << where;
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            expectNoEmptyList(value[i], where + "[" + std::to_string(i) + "]");
    } else if (value.isObject()) {
        for (const std::string& name : value.getMemberNames())
            expectNoEmptyList(value[name], where + "." + name);
    }
}

// Unpacks one gzip stream in memory. The caller must look at ok, as the returned bytes may be a
// partial result when the input is cut short or damaged.
QByteArray gunzip(const QByteArray& in, bool& ok)
{
    ok = false;
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so raw or
    // zlib-wrapped data is refused and the trailer's checksum is verified.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    // zlib's input pointer isn't const by default, hence the cast; inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = static_cast<uInt>(in.size());
    QByteArray out;
    char buffer[16384];
    int rc = Z_OK;
    // Each round offers a fresh 16384-byte buffer and keeps only the part that was filled.
    // Truncated input ends the loop too: once inflate can make no progress it returns Z_BUF_ERROR
    // instead of Z_OK.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, static_cast<int>(sizeof buffer - zs.avail_out));
    }
    // Success needs both the end of the stream and no input left over, so bytes appended after the
    // gzip data count as a failure. This is read before inflateEnd, while the stream state is
    // still valid.
    ok = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return out;
}

}  // namespace

// Takes the file names from the directory, so a new data file is covered without being listed. The
// check for an empty list keeps a wrong source path from passing with nothing tested.
TEST(DataFiles, EveryJsonFileParsesStrictly)
{
    const QStringList names = QDir(orvtest::sourceDir() + QStringLiteral("/data"))
                                  .entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        const Json::Value root = loadJson(name);
        EXPECT_TRUE(root.isObject() && !root.empty()) << name.toStdString();
    }
}

// Passing the strict JSON parser doesn't show that the program's own reader takes a file, so a
// page, provider or registry also goes through CHIntent::fromJson, where a null record means it
// was refused.
TEST(DataFiles, PagesAndProvidersReadAsRecords)
{
    for (const char* name : {"ORV.json", "ORVSettings_Vor10.json", "ORVSettings.json", "ORVTasksettings.json",
                             "ORVProvider_Vor10.json", "ORVProvider.json", "ORVRegistryEN_Redfish.json"}) {
        const HSharedPtr record = CHIntent::fromJson(QString::fromUtf8(readBytes(sourceData(name))));
        EXPECT_TRUE(record) << name;
    }
}

// An empty array reads back as a text list, and the record-list setters then
// refuse the member (AdditionalMessageIDs, TaskSettings): defaults leave such
// lists out instead.
TEST(DataFiles, PageDefaultsHoldNoEmptyList)
{
    for (const PageDefaults& page : kPageDefaults)
        expectNoEmptyList(loadJson(page.file), page.file);
}

namespace {

// A page record holding the members of a defaults file, as the page reader
// makes it.
void loadPage(CHIntent& page, const char* file)
{
    // Reading through CHIntent and not jsoncpp gives the members the types the program itself
    // would store. The assignment works on the base class part, so a derived page keeps its own
    // class and with it its own validate(). A failed ASSERT leaves only this helper, and the
    // caller continues with the page as it was.
    const HSharedPtr parsed = CHIntent::fromJson(QString::fromUtf8(readBytes(sourceData(file))));
    ASSERT_TRUE(parsed) << file;
    page = *parsed;
}

}  // namespace

// A page created from its defaults is checked before it is sent: defaults
// that fail would leave a fresh install without its pages.
TEST(DataFiles, DefaultPagesPassTheirRecordChecks)
{
    CZQToolsNS orv;
    loadPage(orv, "ORV.json");
    EXPECT_TRUE(orv.validate());
    for (const char* file : {"ORVSettings_Vor10.json", "ORVSettings.json"}) {
        CZQToolsSettingsNS settings;
        loadPage(settings, file);
        EXPECT_TRUE(settings.validate()) << file;
    }
}

// The page cache's typed getters throw on a missing member or one of another
// stored type: a fresh page made from its defaults must hold each member
// that they read, with the type they read it as.
TEST(DataFiles, DefaultPagesHoldTheMembersReadByTypedGetters)
{
    // The member types are Qt meta type ids, as memberType() reports them. A typed getter added
    // for a page member needs a row here for each defaults file that serves the page.
    const struct {
        const char* file;
        const char* member;
        int type;
    } cases[] = {
        {"ORV.json", "OperationRequestor", QMetaType::QString},
        {"ORV.json", "IsSelfUpdate", QMetaType::Bool},
        {"ORVSettings_Vor10.json", "RequestStatus", QMetaType::QString},
        {"ORVSettings_Vor10.json", "UriBaseline", QMetaType::QString},
        {"ORVSettings_Vor10.json", "MessageID", QMetaType::QString},
        {"ORVSettings_Vor10.json", "EnableVmoQueuedUpdates", QMetaType::Bool},
        {"ORVSettings.json", "RequestStatus", QMetaType::QString},
        {"ORVSettings.json", "UriBaseline", QMetaType::QString},
        {"ORVSettings.json", "MessageID", QMetaType::QString},
        {"ORVSettings.json", "EnableVmoQueuedUpdates", QMetaType::Bool},
    };
    for (const auto& c : cases) {
        // A plain new record for each row, so the type found comes from the defaults file and not
        // from a page class or an earlier row.
        CHIntent page;
        loadPage(page, c.file);
        EXPECT_EQ(page.memberType(c.member), c.type) << c.file << " " << c.member;
    }
}

// The constants hold paths relative to the program directory, so this also checks that they lead
// to the installed files. It needs the sandbox, where /opt/orv is populated.
TEST(DataFiles, NamedFilesShipBesideTheProgramAndTheRecoveryFileDoesNot)
{
    ASSERT_TRUE(orvtest::inSandbox());
    const QDir appDir(kShippedAppDir);
    for (const QString& name :
         {kOrvJsonFile, kOrvTaskSettingsFile, kOrvRegistryEnFile, kOnDemandHelpFile,
          QStringLiteral("../data/ORVSettings_Vor10.json"), QStringLiteral("../data/ORVSettings.json"),
          QStringLiteral("../data/ORVProvider_Vor10.json"), QStringLiteral("../data/ORVProvider.json")}) {
        // An empty file would exist but give the program nothing to parse, so the size is checked
        // as well.
        const QFileInfo info(appDir.absoluteFilePath(name));
        EXPECT_TRUE(info.isFile() && info.size() > 0) << name.toStdString();
    }
    // A shipped recovery file would replay a registration on the first start.
    EXPECT_FALSE(QFileInfo::exists(appDir.absoluteFilePath(kOrvRegisterSequenceFile)));
}

// Compares each packed file, once unpacked, byte for byte with its source, which also exposes a
// stale or reformatted staged copy. The stem gives both names: X_zipped.json.gz in the installed
// tree and X.json in the source tree.
TEST(DataFiles, StagedGzipFilesUnpackToThePlainFiles)
{
    ASSERT_TRUE(orvtest::inSandbox());
    for (const std::string& stem : kCompressedStems) {
        const QString gz = QStringLiteral("/opt/orv/data/%1_zipped.json.gz").arg(QString::fromStdString(stem));
        const QByteArray packed = readBytes(gz);
        // Stops at a file that is absent or empty, which would otherwise show up as a confusing
        // unpacking failure.
        ASSERT_FALSE(packed.isEmpty()) << gz.toStdString();
        bool ok = false;
        const QByteArray plain = gunzip(packed, ok);
        EXPECT_TRUE(ok) << stem;
        EXPECT_EQ(plain, readBytes(sourceData(QString::fromStdString(stem) + QStringLiteral(".json")))) << stem;
    }
}

TEST(Registries, CoverExactlyTheMessageIds)
{
    const QSet<QString> ids = registryIds();
    ASSERT_FALSE(ids.isEmpty());
    for (const std::string& file : kRegistries) {
        const Json::Value messages = loadJson(QString::fromStdString(file))["Messages"];
        ASSERT_TRUE(messages.isObject()) << file;
        QSet<QString> names;
        for (const std::string& name : messages.getMemberNames())
            names.insert(QString::fromStdString(name));
        // The two set differences report both directions: first the ids without a text, then the
        // texts without an id. Each name gets its own failure, so one run lists everything that
        // has to be added or removed.
        for (const QString& id : ids - names)
            ADD_FAILURE() << file << " lacks " << id.toStdString();
        for (const QString& id : names - ids)
            ADD_FAILURE() << file << " has " << id.toStdString() << ", which no message code names";
    }
}

TEST(Registries, EntriesAreCompleteAndAgreeAcrossLanguagesAndTrees)
{
    // The English Redfish registry is the yardstick for argument counts and severities. The
    // wording itself isn't compared between languages.
    const Json::Value reference = loadJson(QStringLiteral("ORVRegistryEN_Redfish.json"))["Messages"];
    for (const std::string& file : kRegistries) {
        const Json::Value messages = loadJson(QString::fromStdString(file))["Messages"];
        for (const std::string& id : messages.getMemberNames()) {
            const Json::Value& entry = messages[id];
            const std::string where = file + " " + id;
            // These are ASSERTs because the lines below convert the members, and a wrong JSON type
            // there could throw instead of giving a failure with its location.
            ASSERT_TRUE(entry["Message"].isString() && entry["Resolution"].isString()) << where;
            EXPECT_FALSE(entry["Message"].asString().empty()) << where;
            EXPECT_FALSE(entry["Resolution"].asString().empty()) << where;
            ASSERT_TRUE(entry["NumberOfArgs"].isIntegral()) << where;
            const int count = entry["NumberOfArgs"].asInt();
            EXPECT_EQ(entry["ParamTypes"].size(), Json::ArrayIndex(count)) << where;
            // The placeholders must be exactly 1 to NumberOfArgs. With a count of 2 the text has
            // to use %1 and %2: using %1 and %3, or only %1, fails. A count of 0 expects a text
            // without placeholders.
            std::set<int> expected;
            for (int i = 1; i <= count; ++i)
                expected.insert(i);
            EXPECT_EQ(placeholders(entry["Message"].asString()), expected) << where;
            // An id that the reference lacks reads as 0 arguments and an empty severity there, so
            // an extra entry is usually caught here too; the coverage test above is the one that
            // names it.
            EXPECT_EQ(count, reference[id]["NumberOfArgs"].asInt()) << where;
            EXPECT_EQ(entry["Severity"].asString(), reference[id]["Severity"].asString()) << where;
        }
    }
    // The two trees of one language carry the same messages.
    EXPECT_EQ(reference, loadJson(QStringLiteral("ORVRegistryEN_Legacy.json"))["Messages"]);
    // The Japanese pair is compared directly, since the loop above matches it with the English
    // reference only in counts and severities.
    EXPECT_EQ(loadJson(QStringLiteral("ORVRegistryJP_Redfish.json"))["Messages"],
              loadJson(QStringLiteral("ORVRegistryJP_Legacy.json"))["Messages"]);
}

// The status report joins Message and Resolution without a separator.
TEST(Registries, EnglishMessagesEndWithABlankBeforeTheResolution)
{
    // The legacy file needs no pass of its own, because the test above requires the two English
    // "Messages" objects to be equal.
    const Json::Value messages = loadJson(QStringLiteral("ORVRegistryEN_Redfish.json"))["Messages"];
    for (const std::string& id : messages.getMemberNames()) {
        const std::string text = messages[id]["Message"].asString();
        EXPECT_TRUE(!text.empty() && text.back() == ' ' && text[text.size() - 2] != ' ') << id;
    }
}

// Follows the lookup from the installed registry file through "Messages" and the id of code 33 to
// a text. It uses the program's record class, so it covers the path, the parser and the nested
// getters together.
TEST(Registries, StatusReportReadsThePlainEnglishRegistry)
{
    ASSERT_TRUE(orvtest::inSandbox());
    const QString path = QDir(kShippedAppDir).absoluteFilePath(kOrvRegistryEnFile);
    const HSharedPtr registry = CHIntent::fromJson(QString::fromUtf8(readBytes(path)));
    ASSERT_TRUE(registry);
    bool ok = false;
    const HSharedPtr messages = registry->getHIntent(QStringLiteral("Messages"), ok);
    // The flag and the pointer are both checked before the pointer is used for the next level.
    ASSERT_TRUE(ok && messages);
    const HSharedPtr success = messages->getHIntent(messageIdForCode(33), ok);
    ASSERT_TRUE(ok && success);
    EXPECT_EQ(success->getString(QStringLiteral("Resolution"), ok), QStringLiteral("None"));
    EXPECT_TRUE(ok);
}

// Ties the version texts in the data files to the build constants: after a version change this
// test names each file and member that still carries the old one.
TEST(Version, TypesUrisAndRegistriesCarryTheBuildVersion)
{
    const std::string dotted = kOrvShortVersion;
    const std::string underscored = underscoreVersion();
    for (const std::string& file : kRegistries) {
        const Json::Value registry = loadJson(QString::fromStdString(file));
        EXPECT_EQ(registry["Id"].asString(), "ORV." + dotted) << file;
        EXPECT_EQ(registry["RegistryPrefix"].asString(), "ORV") << file;
        EXPECT_EQ(registry["RegistryVersion"].asString(), dotted) << file;
    }

    const Json::Value orv = loadJson(QStringLiteral("ORV.json"));
    // ServiceVersion is compared with kOrvVersion, while the other checks in this test use
    // kOrvShortVersion.
    EXPECT_EQ(orv["ServiceVersion"].asString(), std::string(kOrvVersion));
    // "@odata.type" carries the version with a "v" and underscores, "Type" carries it dotted. For
    // 2.5.5 the rows look for "v2_5_5" and "2.5.5". ORV.json and ORVTasksettings.json hold both
    // spellings because they serve both trees.
    const struct {
        const char* file;
        const char* member;
        std::string version;
    } typed[] = {
        {"ORV.json", "@odata.type", "v" + underscored},
        {"ORV.json", "Type", dotted},
        {"ORVSettings_Vor10.json", "@odata.type", "v" + underscored},
        {"ORVSettings.json", "Type", dotted},
        {"ORVTasksettings.json", "@odata.type", "v" + underscored},
        {"ORVTasksettings.json", "Type", dotted},
    };
    for (const auto& t : typed) {
        const std::string type = loadJson(t.file)[t.member].asString();
        // Only the version part is searched for, so the rest of the type name can change without
        // failing here.
        EXPECT_NE(type.find(t.version), std::string::npos) << t.file << " " << t.member << " = " << type;
    }

    for (const std::string& stem : kCompressedStems) {
        // The registries were checked by their Id and RegistryVersion above. The stems that remain
        // are schemas, which carry the version in their title.
        if (stem.find("Registry") != std::string::npos)
            continue;
        const Json::Value schema = loadJson(QString::fromStdString(stem) + QStringLiteral(".json"));
        const bool redfish = stem.find("_Redfish") != std::string::npos;
        const std::string title = schema["title"].asString();
        EXPECT_NE(title.find(redfish ? "v" + underscored : dotted), std::string::npos) << stem;
    }
}

// The provider names the agent's page on its tree, with the type that page
// carries on that tree.
TEST(Providers, NameTheAgentResourceAndItsType)
{
    const Json::Value orv = loadJson(QStringLiteral("ORV.json"));
    // The expected type is read from ORV.json through the tree's own member, so a provider can't
    // drift from the page it announces. The path suffix differs between the trees as well.
    const struct {
        const char* file;
        QString suffix;
        const char* typeMember;
    } cases[] = {
        {"ORVProvider_Vor10.json", kZqOrvProviderPathSlash, "@odata.type"},
        {"ORVProvider.json", kZqOrvProviderPath, "Type"},
    };
    for (const auto& c : cases) {
        const Json::Value resources = loadJson(c.file)["Resources"];
        // Exactly one resource is required because only the first one is examined below.
        ASSERT_TRUE(resources.isArray() && resources.size() == 1) << c.file;
        const QString href = QString::fromStdString(resources[0]["href"].asString());
        EXPECT_TRUE(href.endsWith(c.suffix, Qt::CaseInsensitive)) << c.file;
        EXPECT_EQ(resources[0]["Type"].asString(), orv[c.typeMember].asString()) << c.file;
    }
}

TEST(Schemas, RedfishAndLegacyDescribeTheSameMembers)
{
    for (const char* stem : {"ORVSchema", "ORVSettingsSchema", "ORVTasksettings", "ORVSystemInventorySchema"}) {
        const QString name = QString::fromLatin1(stem);
        // A modifiable copy, as the members that exist on Redfish alone are removed before
        // comparing. The copy is made while the loaded schema still exists, which the reference
        // from pageSchema requires. Only the page's top level is adjusted, so any difference
        // inside nested objects still fails.
        Json::Value redfish = pageSchema(loadJson(name + QStringLiteral("_Redfish.json")))["properties"];
        const Json::Value legacy = pageSchema(loadJson(name + QStringLiteral("_Legacy.json")))["properties"];
        // Only the Redfish tree has page URIs and metadata.
        redfish.removeMember("@odata.id");
        redfish.removeMember("@odata.context");
        EXPECT_EQ(redfish, legacy) << stem;
    }
}

// Checks in one direction: each default member must be known to the schema with its type, while a
// schema member without a default is fine. A member added to a defaults file therefore has to be
// added to each schema listed for it.
TEST(Schemas, EveryDefaultMemberIsDescribedWithItsType)
{
    for (const PageDefaults& page : kPageDefaults) {
        const Json::Value defaults = loadJson(page.file);
        for (const char* schemaFile : page.schemas)
            expectDescribed(defaults, pageSchema(loadJson(schemaFile)), std::string(page.file) + "@" + schemaFile);
    }
}

// The schemas' patterns and limits accept what the agent's own value checks
// accept, no more and no less.
TEST(Schemas, ValueRulesAgreeWithTheSettingsChecks)
{
    const Json::Value orv = pageSchema(loadJson(QStringLiteral("ORVSchema_Redfish.json")))["properties"];
    const Json::Value settings = pageSchema(loadJson(QStringLiteral("ORVSettingsSchema_Redfish.json")))["properties"];
    // 256 characters here and 257 with the extra "x" below put RebootMessage values on both sides
    // of a length boundary.
    const QString longText(256, QLatin1Char('x'));
    // No verdicts are listed: each value is judged by the schema rule and by the option check for
    // keyIndex, and the two must agree. UriBaseline and AdditionalBaseline share key 10, so both
    // of their schema rules have to match the same check.
    const struct {
        Json::Value rule;
        int keyIndex;
        QStringList values;
    } cases[] = {
        {orv["Mode"], 2, {"OnDemand", "autodeployreboot", "AUTOSTAGE", "AutoDeploy", "auto", "", " OnDemand"}},
        {orv["StagingDirectory"], 3, {"", "/tmp/stagingdirectory", " "}},
        {orv["PollingIntervalInMinutes"], 1, {"1", "2", "1440", "1441", "-5"}},
        {settings["UriBaseline"],
         10,
         {"None", "none", "HTTPS://host/b.ISO", "http://u:p@host/a b.iso", "http://.iso", "ftp://host/b.iso",
          "http://host/b.iso.old", "https:/host/b.iso", "", "http://host/a\nb.iso"}},
        {settings["AdditionalBaseline"], 10, {"None", "https://host/x.iso", "file:///x.iso"}},
        {settings["RebootOptions"]["properties"]["Action"],
         7,
         {"Always", "never", "IFNEEDED", "Yes", "no", "Maybe", ""}},
        {settings["RebootOptions"]["properties"]["DelaySeconds"], 9, {"59", "60", "3600", "3601"}},
        {settings["RebootOptions"]["properties"]["RebootMessage"], 8, {"", longText, longText + "x"}},
        {settings["InstallOrStageOccurredViaMode"],
         21,
         {"None", "", "deployedinautomode", "StagedInAutoVmoQueuedMode", "Deployed"}},
    };
    for (const auto& c : cases) {
        // A member name that the schema lacks gives a null rule. Without this stop it would have
        // no keywords and seem to accept every value.
        ASSERT_TRUE(c.rule.isObject()) << c.keyIndex;
        for (QString value : c.values) {
            // Starts as accepted, and each keyword present can only turn it to refused, so a value
            // has to meet them all.
            bool bySchema = true;
            if (c.rule.isMember("pattern")) {
                const QRegularExpression re(QString::fromStdString(c.rule["pattern"].asString()));
                ASSERT_TRUE(re.isValid()) << c.keyIndex;
                // The match isn't anchored, which is also how JSON Schema treats "pattern"; a rule
                // for the whole text has to bring its own ^ and $.
                bySchema = re.match(value).hasMatch();
            }
            if (c.rule.isMember("minLength"))
                bySchema = bySchema && value.size() >= c.rule["minLength"].asInt();
            if (c.rule.isMember("maxLength"))
                bySchema = bySchema && value.size() <= c.rule["maxLength"].asInt();
            // The option values are text, so they are converted for the numeric limits: with a
            // maximum of 1440, "1440" passes and "1441" is refused.
            if (c.rule.isMember("minimum"))
                bySchema = bySchema && value.toInt() >= c.rule["minimum"].asInt();
            if (c.rule.isMember("maximum"))
                bySchema = bySchema && value.toInt() <= c.rule["maximum"].asInt();
            // Kept before the call so that a failure shows the value as listed, even if the check
            // changes its argument.
            const QString shown = value;
            EXPECT_EQ(bySchema, CCommand::validateOptionValue(c.keyIndex, value, true))
                << "key " << c.keyIndex << " value '" << shown.toStdString() << "'";
        }
    }
}

// The real JSON Schema validator: the default pages pass, and values that the
// page checks refuse are refused by the schemas too.
TEST(Schemas, ValidatorAcceptsTheDefaultsAndRefusesWhatTheChecksRefuse)
{
    // Holds the case file for the Python process and is removed with its content when the test
    // ends, after the process has finished.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Json::Value cases(Json::arrayValue);
    // Queues one case: a schema path, a page, the expected verdict and a label for the report.
    // Nothing is validated until the script runs once over the whole list. The page is copied, so
    // the caller may change and reuse it.
    auto add = [&](const char* schema, const Json::Value& page, bool valid, const std::string& label) {
        Json::Value c;
        c["schema"] = sourceData(QString::fromLatin1(schema)).toStdString();
        c["page"] = page;
        c["valid"] = valid;
        c["label"] = label;
        cases.append(c);
    };
    for (const PageDefaults& page : kPageDefaults)
        for (const char* schema : page.schemas)
            add(schema, loadJson(page.file), true, std::string(page.file) + " defaults");

    const Json::Value orv = loadJson(QStringLiteral("ORV.json"));
    // The JSON type of a value matters here: 15 as text, 15.5 and "false" as text must be refused
    // for their type, 1441 for its size. "Pollinginterval" isn't a known member, so its row
    // requires the schema to refuse unknown names.
    const struct {
        const char* member;
        Json::Value value;
        bool valid;
    } orvCases[] = {
        {"Mode", "autodeploy", true},
        {"Mode", "Manual", false},
        {"OperationRequestor", "os administrator", true},
        {"OperationRequestor", "", false},
        {"PollingIntervalInMinutes", 1440, true},
        {"PollingIntervalInMinutes", 1441, false},
        {"PollingIntervalInMinutes", "15", false},
        {"PollingIntervalInMinutes", 15.5, false},
        {"IsSelfUpdate", "false", false},
        {"ServiceState", "Running", true},
        {"Pollinginterval", 15, false},
    };
    for (const auto& c : orvCases) {
        // Starts from the valid defaults each time and changes one member, so a refusal can only
        // come from that member. The 11 rows run against both schemas, giving 22 cases.
        Json::Value page = orv;
        page[c.member] = c.value;
        for (const char* schema : {"ORVSchema_Redfish.json", "ORVSchema_Legacy.json"})
            add(schema, page, c.valid, std::string("ORV ") + c.member + "=" + c.value.toStyledString());
    }

    const Json::Value settings = loadJson(QStringLiteral("ORVSettings_Vor10.json"));
    const struct {
        // Member names from the page's root down to the value to set; it must hold at least one
        // name.
        std::vector<const char*> path;
        Json::Value value;
        bool valid;
    } settingsCases[] = {
        {{"RequestStatus"}, "installedpendingreboot", true},
        {{"RequestStatus"}, "Done", false},
        {{"OperationMode"}, "OFFLINE", true},
        {{"OperationMode"}, "Standby", false},
        {{"RebootOptions", "DelaySeconds"}, 3601, false},
        {{"RebootOptions", "Action"}, "Yes", true},
        {{"Schedule", "ScheduleStatus"}, "In Progress", true},
        {{"Schedule", "ScheduleStatus"}, "Running", false},
        {{"StageRetryCount"}, 11, false},
        {{"EnableVmoQueuedUpdates"}, 1, false},
    };
    for (const auto& c : settingsCases) {
        Json::Value page = settings;
        Json::Value* target = &page;
        // Walks to the parent of the last name. For {"RebootOptions", "DelaySeconds"} it steps
        // once into RebootOptions, and the assignment below then sets DelaySeconds to 3601. A path
        // of one name skips the loop and sets the member on the page itself.
        for (size_t i = 0; i + 1 < c.path.size(); ++i)
            target = &(*target)[c.path[i]];
        (*target)[c.path.back()] = c.value;
        add("ORVSettingsSchema_Redfish.json", page, c.valid,
            std::string("Settings ") + c.path.back() + "=" + c.value.toStyledString());
    }
    {
        Json::Value page = settings;
        Json::Value message;
        message["MessageID"] = "ORV.2.5.5.StageComponent";
        message["MessageArgs"].append("a.zip,b.zip");
        // The defaults leave this list out, so the append creates it; the same goes for
        // MessageArgs above.
        page["AdditionalMessageIDs"].append(message);
        add("ORVSettingsSchema_Redfish.json", page, true, "Settings with an additional message");
    }

    // The task state must match in case: "Running" is expected to pass and "running" to fail. This
    // differs from the settings rows above, where "OFFLINE" and "installedpendingreboot" are
    // accepted.
    for (const char* state : {"Running", "running"}) {
        Json::Value page = loadJson(QStringLiteral("ORVTasksettings.json"));
        Json::Value task;
        task["Properties"]["BaselineSettings"]["Type"] = "bios";
        task["Properties"]["BaselineSettings"]["ProgramName"] = "setup.py";
        task["Properties"]["BaselineSettings"]["Order"] = 1;
        task["Properties"]["TaskResults"]["TaskState"] = state;
        task["Properties"]["TaskResults"]["MessageID"] = "";
        page["TaskSettings"].append(task);
        add("ORVTasksettings_Redfish.json", page, std::string(state) == "Running", std::string("TaskState ") + state);
    }
    {
        // The inventory page's first content: the record class's presets.
        orvState().g_isSupportedPlatform = true;
        Json::Value page;
        std::string errors;
        // Validates what the record class really writes, so a preset added to the class without a
        // schema entry can show up here although no defaults file exists for this page.
        ASSERT_TRUE(parseStrict(CZQToolsSystemInventoryNS().toJson().toUtf8(), page, errors)) << errors;
        add("ORVSystemInventorySchema_Redfish.json", page, true, "SystemInventory class defaults");
    }
    {
        Json::Value page;
        page["@odata.id"] = "/redfish/v1/Systems/1/zqorv/systeminventory/";
        page["@odata.context"] = "/redfish/v1/$metadata#orv.orv/";
        page["ComponentCount"] = 1;
        page["HasFailedDependencies"] = false;
        page["NodeStatus"] = "Success";
        Json::Value component;
        component["ComponentFileName"] = "fw.zip";
        component["InstalledVersion"] = "1.0";
        page["ComponentInventory"].append(component);
        add("ORVSystemInventorySchema_Redfish.json", page, true, "SystemInventory page");
        // The valid case above already holds its own copy, so the page can be reused with the
        // count as text.
        page["ComponentCount"] = "1";
        add("ORVSystemInventorySchema_Redfish.json", page, false, "SystemInventory with a text count");
    }

    const QString casesPath = dir.filePath(QStringLiteral("cases.json"));
    ASSERT_TRUE(orvtest::writeTextFile(casesPath, QByteArray::fromStdString(Json::FastWriter().write(cases))));
    // The script picks the validator class for each schema's declared draft and checks the schema
    // itself first; a malformed one raises an error and ends the run with a failure code.
    // Otherwise it prints every mismatch before exiting with 1, so one run shows them all. Labels
    // are stripped because toStyledString ends with a line break.
    const char* script = R"(
import json, sys, jsonschema
bad = 0
for c in json.load(open(sys.argv[1], encoding="utf-8")):
    schema = json.load(open(c["schema"], encoding="utf-8"))
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    valid = cls(schema).is_valid(c["page"])
    if valid != c["valid"]:
        bad += 1
        print("%s: valid=%s, expected %s" % (c["label"].strip(), valid, c["valid"]))
sys.exit(1 if bad else 0)
)";
    QProcess python;
    // With -c the first extra argument is sys.argv[1], the case file. The call also needs the
    // jsonschema module: if its import fails, the exit code isn't 0 and the error text appears in
    // the failure message.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), casesPath});
    // False when the interpreter can't be started as well as when it takes longer than 60 seconds,
    // so the exit code is read only after a finished run.
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().toStdString()
                                    << python.readAllStandardError().toStdString();
}

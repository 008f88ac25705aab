// The controller's pages read from any JSON into the page records, then
// their checks: no crash, no leak, no hang. The first byte picks the class.
#include "fuzzinput.h"
#include "pages/operatingsystemsettingsns.h"
#include "pages/tasksettingsns.h"
#include "pages/trtasksettingsns.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"

#include <json/json.h>

#include <memory>
#include <stdexcept>

namespace {

// The first input byte modulo the table's length, now eight, is the index here, so adding,
// removing or reordering names changes which class a saved input reaches.
const char* const kClasses[] = {
    "CZQToolsNS",
    "CZQToolsSettingsNS",
    "CZQToolsSystemInventoryNS",
    "CZQToolsDeployResultNS",
    "COperatingSystemSettingsNS",
    "CTRTaskSettingsNS",
    "CTaskSettingsNS",
    "CVMOTaskQueueNS",
};

// The cast gives null when the record is not a Page, so the caller can try each page type in turn
// without knowing which one was built.
template <class Page> void check(const HSharedPtr& page)
{
    if (const auto* typed = dynamic_cast<const Page*>(page.data()))
        typed->validate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // With eight names, a first byte of 10 picks index 2, CZQToolsSystemInventoryNS.
    const QString className = QString::fromLatin1(kClasses[data[0] % (sizeof kClasses / sizeof *kClasses)]);
    Json::Value root;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(data + 1);
    // The JSON ends at data + size, since begin already skips the class byte; a one-byte input
    // gives the parser an empty range.
    if (!reader->parse(begin, begin + size - 1, &root, nullptr))
        return 0;
    HSharedPtr page;
    try {
        page = CHIntent::fromJsonValue(root, className);
    } catch (const std::runtime_error&) {
        return 0;  // an array of no member kind
    }
    if (!page)
        return 0;
    check<CZQToolsNS>(page);
    check<CZQToolsSettingsNS>(page);
    check<CTRTaskSettingsNS>(page);
    check<CTaskSettingsNS>(page);
    // Chosen by name rather than by cast, because this check takes the record itself.
    if (className == QLatin1String("COperatingSystemSettingsNS"))
        COperatingSystemSettingsNS::validateMembers(*page);
    // The text is dropped; only the writing is exercised. It stands outside the try, as do the
    // checks, so an exception here ends the run as a failure.
    page->toJson();
    return 0;
}

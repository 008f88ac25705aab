#include "orv/vmodetailsrow.h"

namespace orvdetails {

const QString kDetailsClass = QStringLiteral("CORVVmoDetails");
const QString kIdentityMember = QStringLiteral("vmoname");
const QString kLocalVmo = QStringLiteral("localvmo");

LocalVmoLookup findLocalVmo()
{
    LocalVmoLookup lookup;
    bool ok = false;
    lookup.record = CHIntent::findFirstByField(kDetailsClass, &ok, kIdentityMember, kLocalVmo);
    if (!ok)
        lookup.record.reset();
    else
        lookup.status = lookup.record ? LookupStatus::Found : LookupStatus::Absent;
    return lookup;
}

}  // namespace orvdetails

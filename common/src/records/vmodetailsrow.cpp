/*
 * Finds, writes and indexes the details row whose identity member names the local controller.
 * storeLocalVmo goes through findLocalVmo to choose between changing the existing row and saving a
 * new one, so the lookup's three outcomes, found, absent and failed, must stay distinct.
 */
#include "orv/vmodetailsrow.h"

#include "database/dbsupport.h"
#include "database/pooledconnection.h"

#include <QStringList>

namespace orvdetails {

const QString kDetailsClass = QStringLiteral("CORVVmoDetails");
const QString kIdentityMember = QStringLiteral("vmoname");
const QString kLocalVmo = QStringLiteral("localvmo");

LocalVmoLookup findLocalVmo()
{
    LocalVmoLookup lookup;
    bool ok = false;
    // A null record alone cannot tell an absent row from a failed query; ok does. On failure,
    // status keeps its initial value.
    lookup.record = CHIntent::findFirstByField(kDetailsClass, &ok, kIdentityMember, kLocalVmo);
    if (!ok)
        lookup.record.reset();
    else
        lookup.status = lookup.record ? LookupStatus::Found : LookupStatus::Absent;
    return lookup;
}

bool storeLocalVmo(const QHash<QString, QString>& texts, qlonglong providerType)
{
    // The key, the version and the record model's own members are never the
    // store's to change.
    static const QStringList kStored = {QStringLiteral("passphrase"),     QStringLiteral("username"),
                                        QStringLiteral("password"),       QStringLiteral("certificatepath"),
                                        QStringLiteral("privatekeypath"), QStringLiteral("privatekeypassword")};
    // Every name is checked before the lookup and the first setter, so one refused name means
    // nothing is written.
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        if (!kStored.contains(it.key()))
            return false;
    const LocalVmoLookup found = findLocalVmo();
    // Absent leads to a new row below, so a failed lookup must stop here or a second row could be
    // saved beside an existing one.
    if (found.status == LookupStatus::Failed)
        return false;
    HSharedPtr row = found.record;
    if (!row) {
        row.reset(CHIntent::createInstance(kDetailsClass, false));
        if (!row)
            return false;
    }
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        if (!row->setString(it.key(), it.value()))
            return false;
    // 0 means no change: an existing row keeps its provider type, and this function cannot set it
    // back to 0.
    if (providerType != 0 && !row->setLongLong(QStringLiteral("providertype"), providerType))
        return false;
    // row is set in both cases by now, so found.record, which the reset above left alone, tells an
    // update from a first save.
    return (found.record ? row->update(true) : row->save(-1, QString())) != 0;
}

bool indexLookup()
{
    // With the class unregistered there is nothing to index, which counts as success.
    if (!CHIntent::isClassRegistered(kDetailsClass))
        return true;
    CPooledConnection conn;
    return orvdb::executeOrRollback(conn,
                                    QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_%2 ON %1 (%2%3STRING)")
                                        .arg(kDetailsClass, kIdentityMember, orvdb::kColumnSeparator),
                                    QVariantList(), false, kDetailsClass);
}

}  // namespace orvdetails

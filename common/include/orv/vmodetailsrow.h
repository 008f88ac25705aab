// The stored controller-details row: the "CORVVmoDetails" record whose
// "vmoname" is "localvmo". The start-up migration and the REST client's
// credentials store both find the row through the one lookup here; the store
// writes it through storeLocalVmo.
#pragma once

#include "orv/chintent.h"

#include <QHash>
#include <QString>

namespace orvdetails {

extern const QString kDetailsClass;  // "CORVVmoDetails"
extern const QString kIdentityMember;  // "vmoname"
extern const QString kLocalVmo;  // "localvmo", the value of the one row the program keeps

enum class LookupStatus {
    Found,  // record holds the row
    Absent,  // the query ran and found no row: nothing is stored yet
    Failed,  // the query did not run or the row found could not be read
};

struct LocalVmoLookup {
    LookupStatus status = LookupStatus::Failed;
    // The row, made by its registered class; null unless status is Found.
    HSharedPtr record;
};

// Looks the row up in the database the connection pool points at. Failed
// covers an unregistered class, a missing table, a database that cannot be
// read and a row that cannot be loaded: a caller must never take it for
// Absent, or it would store a second row that no lookup ever finds.
// Logs no member value.
LocalVmoLookup findLocalVmo();

// Writes texts (member name -> value, in the form stored: the REST client
// encrypts before) and providerType into the row: into a new row with the
// class's defaults when none is stored, else into the one row. Provider type
// 0 keeps the stored type. An empty text empties its member, so clearing is
// a store of empty texts. The names allowed are "passphrase", "username",
// "password", "certificatepath", "privatekeypath" and "privatekeypassword".
// False, with nothing written, when the lookup failed, a name is not one of
// those, or the database refused the write. Logs no member value.
bool storeLocalVmo(const QHash<QString, QString>& texts, qlonglong providerType);

// Puts an index on the identity member, so that a cycle's lookup costs the
// same whatever the table holds besides the row; once made it stays. True
// when the index is there (or the class is not registered, with no table to
// index). A database that takes no write keeps its lookups, without it.
bool indexLookup();

}  // namespace orvdetails

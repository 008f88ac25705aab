// The one lookup of the stored controller-details row: the "CORVVmoDetails"
// record whose "vmoname" is "localvmo". The start-up migration and the REST
// client's credentials store both find the row through it.
#pragma once

#include "orv/chintent.h"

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

}  // namespace orvdetails

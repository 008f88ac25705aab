// CGlobal: Opening the program database.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CGlobal {

// Points the process-wide pool at the database, creates or upgrades the
// tables of the stored record classes and registers "database.log"; 0. A
// file that cannot be opened as a database throws std::runtime_error with
// the message, which is logged and on standard error already.
int initDatabase();

}  // namespace CGlobal

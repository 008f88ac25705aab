// CGlobal: Opening the program database, and reading a baseline's.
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

// The baseline's package database, an SQLite file in the record tables'
// layout, read through a pool of its own (never the program's) whose
// connections close after each call: into selfDiscovery every package
// (".rpm" or ".tsexe") with a software key for a device class that the agent
// discovers itself, into catalogue every package the database lists, each in
// row order. 0 when the first list was read; 1 when the database cannot be
// opened or that statement fails (logged), also when the second one ran.
int readBaselinePackages(const QString& databaseFile, QStringList& selfDiscovery, QStringList& catalogue);

}  // namespace CGlobal

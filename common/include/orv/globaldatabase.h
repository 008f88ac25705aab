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

// readBaselinePackages gave up: its queries ran past their time limit.
constexpr int kBaselinePackagesTimedOut = 2;

// The baseline's package database, an SQLite file in the record tables'
// layout, opened read-only on a connection of its own (never the program's
// pool): nothing is created or changed beside the file, and a missing file
// stays missing. Into selfDiscovery every package (".rpm" or ".tsexe") with
// a software key for a device class that the agent discovers itself, into
// catalogue every package the database lists, each in row order. 0 when the
// first list was read; 1 when the database cannot be opened or that
// statement fails (logged), also when the second one ran;
// kBaselinePackagesTimedOut (both lists empty, logged) when the queries
// together took more than 60 s on the clock.
int readBaselinePackages(const QString& databaseFile, QStringList& selfDiscovery, QStringList& catalogue);

}  // namespace CGlobal

// The host package tool's console texts of tests/data/esxcli, every byte.
#pragma once

#include "testsupport.h"

#include <QByteArray>

namespace orvtest {

inline QByteArray esxcliFixture(const char* name)
{
    return readTextFile(testDataDir() + QStringLiteral("/esxcli/") + QLatin1String(name) + QStringLiteral(".txt"));
}

}  // namespace orvtest

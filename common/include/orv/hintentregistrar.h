// A registrar makes one record class known by its class name: built before
// main, it keeps a prototype of the class and hands it to the registry.
#pragma once

#include "orv/chintent.h"

class CHIntentRegistrar
{
public:
    CHIntentRegistrar(const QString& className, HSharedPtr prototype);
    CHIntentRegistrar(const CHIntentRegistrar&) = delete;
    CHIntentRegistrar& operator=(const CHIntentRegistrar&) = delete;

    HSharedPtr prototype() const { return m_prototype; }
    // 1 for the first registrar of the process, 2 for the next...
    int sequence() const { return m_sequence; }

private:
    HSharedPtr m_prototype;
    int m_sequence;
};

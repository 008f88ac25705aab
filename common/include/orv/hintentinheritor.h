// CHIntentInheritor: the base of every named record class. A derived class
// sets its class name and default members in its constructor and returns
// records of its own class from clone() and create(), so that records can be
// made by class name from the registry.
#pragma once

#include "orv/chintent.h"

class CHIntentInheritor : public CHIntent
{
public:
    CHIntentInheritor() : CHIntent() {}
    CHIntentInheritor(const CHIntentInheritor& other) : CHIntent(other) {}
    ~CHIntentInheritor() override {}

    CHIntent* clone() const override = 0;
    CHIntent* create() const override = 0;
};

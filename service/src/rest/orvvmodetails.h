// CORVVmoDetails: the stored controller credentials and the database version,
// one row in the program's own database (never on the controller).
#pragma once

#include "orv/hintentinheritor.h"
#include "orv/hintentregistrar.h"

class CORVVmoDetails : public CHIntentInheritor
{
public:
    CORVVmoDetails();
    CORVVmoDetails(const CORVVmoDetails& other);
    ~CORVVmoDetails() override;

    CHIntent* clone() const override;
    CHIntent* create() const override;
};

// Builds the class's registrar: a default record registered under className.
CHIntentRegistrar registerORVVmoDetailsClass(const QString& className);

extern CHIntentRegistrar g_orvVmoDetailsRegistrar;

// CNamespaceRecord: the frame of the records of the controller's pages. A page
// class derives as `class CPage : public CNamespaceRecord<CPage>`, sets its
// class name (and any presets) in its default constructor and gets clone()
// and create() of its own class. The pages live in memory and on the
// controller only: none enables the active-record mode.
#pragma once

#include "orv/hintentinheritor.h"
#include "orv/hintentregistrar.h"

template <class Page> class CNamespaceRecord : public CHIntentInheritor
{
public:
    CHIntent* clone() const override { return new Page(static_cast<const Page&>(*this)); }
    CHIntent* create() const override { return new Page(); }

protected:
    CNamespaceRecord() = default;
    CNamespaceRecord(const CNamespaceRecord& other) = default;
};

// The registrar of a page class: a default record registered under className.
template <class Page> CHIntentRegistrar registerNamespaceRecordClass(const QString& className)
{
    return CHIntentRegistrar(className, HSharedPtr(new Page()));
}

// Record classes of the record model's tests: stored ones (a parent with a
// single child and a list of children, whose children hold a list of their
// own), one that is registered but never stored, and the controller-details
// row that common looks up by name.
#pragma once

#include "orv/hintentinheritor.h"
#include "orv/hintentregistrar.h"
#include "orv/orvversion.h"
#include "orv/vmodetailsrow.h"

// Name is a class name and body statements: neither can stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ORV_TEST_RECORD_CLASS(Name, body)                                                                              \
    class Name : public CHIntentInheritor                                                                              \
    {                                                                                                                  \
    public:                                                                                                            \
        Name()                                                                                                         \
        {                                                                                                              \
            setClassName(QStringLiteral(#Name));                                                                       \
            body enableActiveRecord();                                                                                 \
        }                                                                                                              \
        Name(const Name& other) : CHIntentInheritor(other) {}                                                          \
        CHIntent* clone() const override { return new Name(*this); }                                                   \
        CHIntent* create() const override { return new Name(); }                                                       \
    };
// NOLINTEND(bugprone-macro-parentheses)

ORV_TEST_RECORD_CLASS(CTestTwig, setString(QStringLiteral("label"), QString());)

ORV_TEST_RECORD_CLASS(CTestLeaf, setString(QStringLiteral("name"), QString()); setLongLong(QStringLiteral("n"), 0);
                      setDouble(QStringLiteral("d"), 0.0); setBool(QStringLiteral("flag"), false);
                      setStringList(QStringLiteral("tags"), QStringList());
                      setIntList(QStringLiteral("ints"), IntList()); setDoubleList(QStringLiteral("ds"), DoubleList());
                      setBoolList(QStringLiteral("bs"), BoolList());
                      setHIntentList(QStringLiteral("twigs"), HIntentList(), false);)

ORV_TEST_RECORD_CLASS(CTestParent, setString(QStringLiteral("title"), QString()); CTestLeaf leaf;
                      setHIntentFromPointer(QStringLiteral("single"), &leaf, false);
                      setHIntentList(QStringLiteral("items"), HIntentList(), false);)

// Names that once mapped onto one SQL parameter, and a member called "id".
ORV_TEST_RECORD_CLASS(CTestOddNames, setString(QStringLiteral("a_b"), QString());
                      setString(QStringLiteral("ab"), QString()); setLongLong(QStringLiteral("id"), 0);)

// A class with a not-null (unique) member.
ORV_TEST_RECORD_CLASS(CTestKeyed, setString(QStringLiteral("key"), QString());
                      setString(QStringLiteral("value"), QString()); setNotNull(QStringLiteral("key"));)

// Registered, not stored (no active record): members of each kind, as the
// components of a page have them.
class CTestComponent : public CHIntentInheritor
{
public:
    CTestComponent()
    {
        setClassName(QStringLiteral("CTestComponent"));
        setString(QStringLiteral("id"), QString(""));
        setString(QStringLiteral("name"), QString(""));
        setString(QStringLiteral("version"), QString(""));
        setLongLong(QStringLiteral("waittime"), 0);
        setLongLong(QStringLiteral("size"), 0);
        setBool(QStringLiteral("locked"), false);
        setStringList(QStringLiteral("updatableby"), QStringList());
        setStringList(QStringLiteral("targetGUIDs"), QStringList());
    }
    CTestComponent(const CTestComponent& other) : CHIntentInheritor(other) {}
    CHIntent* clone() const override { return new CTestComponent(*this); }
    CHIntent* create() const override { return new CTestComponent(); }
};

inline void registerTestRecordClasses()
{
    static CHIntentRegistrar twig(QStringLiteral("CTestTwig"), HSharedPtr(new CTestTwig));
    static CHIntentRegistrar leaf(QStringLiteral("CTestLeaf"), HSharedPtr(new CTestLeaf));
    static CHIntentRegistrar parent(QStringLiteral("CTestParent"), HSharedPtr(new CTestParent));
    static CHIntentRegistrar odd(QStringLiteral("CTestOddNames"), HSharedPtr(new CTestOddNames));
    static CHIntentRegistrar keyed(QStringLiteral("CTestKeyed"), HSharedPtr(new CTestKeyed));
    static CHIntentRegistrar component(QStringLiteral("CTestComponent"), HSharedPtr(new CTestComponent));
}

// The stored controller-details row that common's details lookup and start-up
// migration make by its class name (orvdetails::kDetailsClass), with the
// members and defaults the program stores. The service registers its own
// class under that name before main; the first registration of a name stays,
// so in a program of the service's tests this one never counts.
class CTestVmoDetails : public CHIntentInheritor
{
public:
    CTestVmoDetails()
    {
        setClassName(orvdetails::kDetailsClass);
        setString(orvdetails::kIdentityMember, orvdetails::kLocalVmo);
        for (const char* name :
             {"passphrase", "username", "password", "certificatepath", "privatekeypath", "privatekeypassword"})
            setString(QLatin1String(name), QString(""));
        setInt(QStringLiteral("providertype"), 0);
        setString(QStringLiteral("orvversionDB"), QString::fromLatin1(kOrvVersion));
        enableActiveRecord();
    }
    CTestVmoDetails(const CTestVmoDetails& other) : CHIntentInheritor(other) {}
    CHIntent* clone() const override { return new CTestVmoDetails(*this); }
    CHIntent* create() const override { return new CTestVmoDetails(); }
};

inline void registerTestVmoDetailsClass()
{
    static CHIntentRegistrar details(orvdetails::kDetailsClass, HSharedPtr(new CTestVmoDetails));
}

// Stored record classes of the database tests: a parent with a single child
// and a list of children, whose children hold a list of their own.
#pragma once

#include "orv/hintentinheritor.h"
#include "orv/hintentregistrar.h"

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

inline void registerTestRecordClasses()
{
    static CHIntentRegistrar twig(QStringLiteral("CTestTwig"), HSharedPtr(new CTestTwig));
    static CHIntentRegistrar leaf(QStringLiteral("CTestLeaf"), HSharedPtr(new CTestLeaf));
    static CHIntentRegistrar parent(QStringLiteral("CTestParent"), HSharedPtr(new CTestParent));
    static CHIntentRegistrar odd(QStringLiteral("CTestOddNames"), HSharedPtr(new CTestOddNames));
    static CHIntentRegistrar keyed(QStringLiteral("CTestKeyed"), HSharedPtr(new CTestKeyed));
}

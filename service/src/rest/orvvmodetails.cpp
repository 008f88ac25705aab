/*
 * Defines the record of controller login settings with its defaults and builds the registrar
 * around one default instance. clone() goes through the copy constructor, while create() starts
 * from the defaults again.
 */
#include "rest/orvvmodetails.h"
#include "orv/orvversion.h"

CORVVmoDetails::CORVVmoDetails() : CHIntentInheritor()
{
    setClassName(QStringLiteral("CORVVmoDetails"));
    setString(QStringLiteral("vmoname"), QStringLiteral("localvmo"));
    setString(QStringLiteral("passphrase"), QString(""));
    setString(QStringLiteral("username"), QString(""));
    setString(QStringLiteral("password"), QString(""));
    setString(QStringLiteral("certificatepath"), QString(""));
    setString(QStringLiteral("privatekeypath"), QString(""));
    setString(QStringLiteral("privatekeypassword"), QString(""));
    setInt(QStringLiteral("providertype"), 0);
    setString(QStringLiteral("orvversionDB"), QString::fromLatin1(kOrvVersion));
    enableActiveRecord();
}

// Sets no defaults: this class adds no data members, so what the copy holds comes from the base
// class's copy constructor.
CORVVmoDetails::CORVVmoDetails(const CORVVmoDetails& other) : CHIntentInheritor(other) {}

CORVVmoDetails::~CORVVmoDetails() {}

CHIntent* CORVVmoDetails::clone() const
{
    return new CORVVmoDetails(*this);
}

CHIntent* CORVVmoDetails::create() const
{
    return new CORVVmoDetails();
}

CHIntentRegistrar registerORVVmoDetailsClass(const QString& className)
{
    return CHIntentRegistrar(className, HSharedPtr(new CORVVmoDetails()));
}

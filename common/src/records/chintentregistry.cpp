// The class registry: record classes known by name, filled before main by the
// registrars and only read afterwards.
#include "orv/chintent.h"

#include <QDebug>
#include <QTextCodec>

namespace {
// Constant-initialised, so a registrar in any translation unit finds it in a
// defined state whatever the order of static initialisation.
QHash<QString, HSharedPtr>* g_registry = nullptr;
}  // namespace

void CHIntent::registerMetaTypes()
{
    g_hSharedPtrMetaTypeId = qRegisterMetaType<HSharedPtr>("HSharedPtr");
    g_hIntentListMetaTypeId = qRegisterMetaType<HIntentList>("HIntentList");
    g_intListMetaTypeId = qRegisterMetaType<IntList>("IntList");
    g_doubleListMetaTypeId = qRegisterMetaType<DoubleList>("DoubleList");
    g_boolListMetaTypeId = qRegisterMetaType<BoolList>("BoolList");
}

void CHIntent::registerClass(const QString& className, HSharedPtr prototype)
{
    if (!g_registry) {
        g_registry = new QHash<QString, HSharedPtr>();
        registerMetaTypes();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    // A null prototype could never make a record; the first registration of a
    // name stays.
    if (!prototype || g_registry->contains(className))
        return;
    g_registry->insert(className, prototype);
}

bool CHIntent::isClassRegistered(const QString& className)
{
    return g_registry && g_registry->contains(className);
}

CHIntent* CHIntent::createInstance(const QString& className, bool allowPlain)
{
    if (g_registry) {
        auto it = g_registry->constFind(className);
        if (it != g_registry->constEnd()) {
            CHIntent* record = it.value()->create();
            record->setClassName(className);
            return record;
        }
    }
    return allowPlain ? new CHIntent(className) : nullptr;
}

HSharedPtr CHIntent::registeredPrototype(const QString& className)
{
    return g_registry ? g_registry->value(className) : HSharedPtr();
}

void CHIntent::printRegisteredClasses()
{
    if (!g_registry)
        return;
    for (auto it = g_registry->cbegin(); it != g_registry->cend(); ++it)
        qDebug() << it.key() << "=" << it.value()->className();
}

QStringList CHIntent::registeredClassNames()
{
    return g_registry ? QStringList(g_registry->keys()) : QStringList();
}

/*
 * Registers a class prototype as a side effect of constructing an object.
 */
#include "hintentregistrar.h"

CHIntentRegistrar::CHIntentRegistrar(const QString& className, HSharedPtr prototype) : m_prototype(prototype)
{
    CHIntent::registerClass(className, m_prototype);
}

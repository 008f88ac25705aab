/*
 * Constructing a registrar numbers it, counting from 1, and registers its prototype under
 * className.
 */
#include "orv/hintentregistrar.h"

CHIntentRegistrar::CHIntentRegistrar(const QString& className, HSharedPtr prototype) : m_prototype(prototype)
{
    static int registrars = 0;
    m_sequence = ++registrars;
    CHIntent::registerClass(className, m_prototype);
}

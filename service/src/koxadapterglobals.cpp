/*
 * Defines one string shared across the program; it starts out empty.
 */
#include "koxadapterglobals.h"

QString g_vmoErrorMessageId;

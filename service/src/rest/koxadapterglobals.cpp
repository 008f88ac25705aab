/*
 * Holds the single definition behind the header's extern declaration, constructed empty.
 */
#include "rest/koxadapterglobals.h"

QString g_vmoErrorMessageId;

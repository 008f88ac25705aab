/*
 * Defines the destructor of the exception that CConditionParser throws and catches.
 */
#include "orv/parserexception.h"

CParserException::~CParserException() = default;

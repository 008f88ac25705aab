/*
 * Gives the parser exception class its destructor, with default behaviour.
 */
#include "parserexception.h"

CParserException::~CParserException() = default;

// The waits of the commands that let Qt events run meanwhile: the service
// steps' pauses, the media and engine looks, the pauses a page or a file
// asks for.
#pragma once

#include "orv/clock.h"

// Lets Qt events run, then sleeps on the process's clock, for at least ms
// milliseconds; a test clock counts the sleep under its purpose.
void sleepWithEvents(int ms, CClock::Purpose purpose = CClock::Purpose::General);
// sleepWithEvents for a number of seconds that a page or a file gave: none
// for 0 or less, and in pieces, since a day and more is more milliseconds
// than an int holds.
void sleepSecondsWithEvents(int seconds, CClock::Purpose purpose);

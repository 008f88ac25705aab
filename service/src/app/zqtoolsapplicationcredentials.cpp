#include "app/zqtoolsapplication.h"

void CZQTOOLSApplication::handleVMOCredentials(int, const HSharedPtr&, HIntentList&) {}

#include "foundation/logger.h"

// Records are dropped until the logger service host is in place.
void LogMessage(bool, char, int, const char*, ...) {}

#include "foundation/logger.h"

#include "foundation/logger_settings.h"

// Records are dropped until the logger service host is in place.
void LogMessage(bool, char, int, const char*, ...) {}

void SetLoggerSettings(LoggerSettings*) {}

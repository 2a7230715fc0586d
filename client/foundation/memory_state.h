// LogMemoryState: the process's memory use, the machine's memory and a
// volume's free space, written to the log as 'I' lines.
#pragma once

void LogMemoryState(const char* path);

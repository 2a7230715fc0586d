// The archive manager's own day log: logs\yyyy-mm-dd.log beside the
// program file, one "yyyy-mm-dd HH:nn:ss text" line per message, CR LF.
// Every thread logs through ArchLogMessage; one lock serialises the lines.
#pragma once
#include <filesystem>
#include <string_view>

namespace archiver {

// The folder of the program file; its "logs" sub-folder receives the day
// files. Until it is set, the running executable's folder is used.
void ArchLogSetFolder(const std::filesystem::path& program_folder);
std::filesystem::path ArchLogFolder();  // the "logs" folder

// Formats the message (any length) and appends it as one line to today's
// file. The level ('I' or 'E') is not written. Never throws: a line that
// cannot be written is lost.
void ArchLogMessage(char level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends one line with the current date and time.
void ArchLogWrite(std::string_view text);

// Six lines on the process's memory, the free and total space of the
// volume holding `path` (a program path, Windows-1251, either separator),
// and the machine's physical memory and the process's address space.
void LogMemoryReport(const char* path);

}  // namespace archiver

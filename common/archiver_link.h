// The command texts between the client and the archive manager: window
// titles, the archive manager's instance mutex and the fixed texts. Each
// text is one window message with dwData 0, Windows-1251, at most
// kArchCommandMax bytes (the receivers look at no more).
#pragma once
#include <cstddef>

namespace common {

inline constexpr const char kArchiverWindowTitle[] = "Pelmora 5 Archivator";
inline constexpr const char kArchiverInstanceMutex[] = "Global\\PelmoraArch";
inline constexpr size_t kArchCommandMax = 255;

// The archive manager's answer to every text holding "state".
inline constexpr const char kStateActive[] = "state:activ";
// The archive manager's error report to the client.
inline constexpr const char kArchErrorMessage[] = "error_message:Ошибка в архиваторе";

}  // namespace common

// Single start of a program on the machine, shared by the client and the
// archive manager: the refusal while a copy of the same executable runs,
// the wait for the database mutex, the instance mutex, and the hand-over
// of a second start's parameters to the running copy's window.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_mutex.h"

namespace common {

// The database mutex both programs share, and the client's instance mutex
// and window title.
inline constexpr const char kDatabaseMutex[] = "Global\\PELMORA_MAIN";
inline constexpr const char kClientInstanceMutex[] = "Global\\Pelmora 5";
inline constexpr const char kClientWindowTitle[] = "Pelmora 5";

// The refusal of a second start on the machine (Windows-1251).
inline constexpr const char kAlreadyRunningText[] =
    "Приложение уже запущено на данном компьютере (возможно под другой учетной записью).";

// dwData of the frame that brings the running copy's window to the front.
// It is the window's own business and never reaches its command handler;
// the hand-over itself follows with dwData 0.
inline constexpr uint32_t kRestoreWindowData = 0x52535452u;  // "RSTR"
// The receivers look at no more than this many bytes of a text.
inline constexpr size_t kHandOverMax = 255;

// How many running processes have this executable file name (compared
// without regard to case); this process is among them.
int CountRunningCopies(std::string_view exe_name);

// Opens the database mutex without owning it and waits until no other
// process owns it, in rounds of round_ms; on_round is called after each
// round that ended without the mutex. The mutex is released at once and the
// handle stays open in `mutex`. False when no handle could be had (the
// start goes on without waiting).
bool WaitForDatabaseMutex(platform::NamedMutex& mutex, const std::function<void(unsigned round)>& on_round,
                          unsigned round_ms = 5000);

// Creates the instance mutex; a first creator owns it for the run. Returns
// false when no handle could be had; *already_running tells whether the
// mutex existed.
bool CreateInstanceMutex(platform::NamedMutex& mutex, std::string_view name, bool* already_running);

// The hand-over text: each parameter followed by ";" (a and "b c" give
// "a;b c;"), cut to kHandOverMax bytes.
std::string HandOverText(const std::vector<std::string>& params);

// The running copy's window: brings it forward and, when there are
// parameters, hands them over after `pause_ms` (text and its terminating
// zero, dwData 0). False when no such window answers: the start goes on.
bool HandOverToRunningCopy(std::string_view window_title, const std::vector<std::string>& params,
                           unsigned pause_ms = 200);

// Sends a text and its terminating zero to the window (dwData 0); the
// result is not looked at.
void SendToRunningInstance(std::string_view window_title, const std::string& text);

}  // namespace common

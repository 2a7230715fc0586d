// The gateway's log lines: formatted into a buffer of the line's size and
// handed to the client's log (LogMessage). Tests replace the sink to read
// the lines back.
#pragma once
#include <functional>
#include <string>

using GatewayLogSink = std::function<void(bool notify, char level, const std::string& text)>;

// Replaces where the lines go; an empty sink restores LogMessage.
void SetGatewayLogSink(GatewayLogSink sink);

// size: the line's buffer, terminating zero included (longer lines are cut).
void GwLog(bool notify, char level, int size, const char* format, ...) __attribute__((format(printf, 4, 5)));

// "[ERROR]" and "[OK]", the string resources 13 and 14.
inline constexpr const char* kErrorWord = "[ERROR]";
inline constexpr const char* kOkWord = "[OK]";

// Elapsed milliseconds as "hh:nn:ss.zzz".
std::string ElapsedText(long long millis);

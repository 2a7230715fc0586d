// The client's file log: every part writes through LogMessage, which hands a
// packed record to the logger service module.
#pragma once
#include <cstdint>
#include <vector>

class TServs;

// notify: also send an e-mail alert when alerts are set up; level: 'I'
// information, 'E' error, 'D' debug (only while DBG is on), 'Z' timer and busy
// diagnostics; size: the largest length of the formatted message.
void LogMessage(bool notify, char level, int size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The host that carries records to "LOGGER"; set by the program entry once
// the service is started and cleared before it goes. While it is null,
// records are dropped.
void SetLoggerHost(TServs* host);
TServs* LoggerHost();

// Formats the text (at most 2047 characters) and hands one or more records
// to "LOGGER". 0 handed over; 1 text too long (sent cut) or an argument
// missing; 2 an argument empty.
int PostLogRecord(const char* folder, const char* application, const char* module, char level,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));

// Writes a record into buffer (replacing its content); returns 0.
int PackLogRecord(uint32_t time, const char* folder, const char* application, const char* module, char level,
                  const char* text, std::vector<unsigned char>& buffer);

// The largest dated text a record carries whole; longer ones are cut to
// kLogTextCut characters followed by "...".
inline constexpr int kLogTextMax = 532;
inline constexpr int kLogTextCut = 528;

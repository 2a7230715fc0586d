// The binary interface between the service-module host and its modules
// (".srv" files), and the records of the logger service "LOGGER". Host and
// modules include this one header, so both sides agree on every width.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// CallService(context, command, argument, data): context is the host context
// for the start command and the service instance for every later command.
typedef intptr_t (*CallServiceFn)(intptr_t context, int32_t command, intptr_t argument, void* data);
// NameService(the module's own CallService, the module handle, the module's
// file path) -> the service name, which the host copies.
typedef const char* (*NameServiceFn)(void* call_service, void* module, const char* path);

}  // extern "C"

namespace service_abi {

inline constexpr char kNameServiceSymbol[] = "NameService";
inline constexpr char kCallServiceSymbol[] = "CallService";

inline constexpr int32_t kStart = 4025;      // argument: the host; data: LoggerStartInfo
inline constexpr int32_t kStop = 4026;       // argument 0, no data
inline constexpr int32_t kStopOther = 4028;  // second stop command; the client never sends it
inline constexpr int32_t kLogRecord = 4029;  // data: a LogRecord

inline constexpr char kLoggerService[] = "LOGGER";

// LogRecord (command 4029), little-endian, no padding: int32 1, the level
// byte, the record time as 32 bits (seconds since 1970, read unsigned so it
// runs past 2038), then folder, application, module and text, each ended by
// a zero byte. The record carries no length: a reader looks for the four
// terminators within kLogRecordMaxSize bytes and refuses a record without
// them. The client never sends a larger one.
inline constexpr size_t kLogRecordHeaderSize = 9;
inline constexpr size_t kLogRecordMaxSize = 8192;
inline constexpr int32_t kLogRecordMark = 1;

}  // namespace service_abi

// The second block of the logger's start block (520 bytes).
struct LoggerStartInfo2 {
  int32_t size;  // 520
  int32_t reserved;
  char url[512];  // "file:///"
};
static_assert(sizeof(LoggerStartInfo2) == 520);

// The data of the start command to "LOGGER" (1996 bytes, zero-filled). The
// pointer has its natural 8 bytes and is followed by 12 zero bytes, so the
// block keeps its size of 1996 bytes.
struct __attribute__((packed)) LoggerStartInfo {
  char reserved[12];
  char workDir[260];   // the work folder, ending with "\"
  char logDir[1704];   // work folder + "data\logs\"
  LoggerStartInfo2* second;
  char reserved2[12];
};
static_assert(sizeof(LoggerStartInfo) == 1996);
static_assert(offsetof(LoggerStartInfo, workDir) == 12);
static_assert(offsetof(LoggerStartInfo, logDir) == 272);
static_assert(offsetof(LoggerStartInfo, second) == 1976);

/*
 * Formats log messages, packs them into byte records and passes them to the "LOGGER" service
 * through the current host. LogMessage chooses the folder by level and adds the date,
 * PostLogRecord checks the arguments and limits the length, and send_record packs and delivers.
 * Settings and host are plain pointers set from outside: without settings LogMessage does nothing,
 * and without a host records are dropped. An alert, if asked for, is raised after the record has
 * been handed over.
 */
#include "foundation/logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/service_module_abi.h"
#include "foundation/logger_settings.h"
#include "foundation/servs.h"
#include "platform/clock.h"

namespace {

// Neither pointer is owned here, so whoever sets one must clear or replace it before the object
// goes.
LoggerSettings* g_settings = nullptr;
TServs* g_host = nullptr;

constexpr char kAppName[] = "Pelmora 5";
constexpr size_t kTextRoom = 2048;  // formatted texts hold at most 2047 characters

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void put_le32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A null text is written as an empty one, so the fields after it keep their place in the record.
void put_text(std::vector<unsigned char>& out, const char* s) {
  if (s) out.insert(out.end(), s, s + std::strlen(s));
  out.push_back(0);
}

// Hands one record to "LOGGER"; dropped while no host is set.
void send_record(char level, const char* folder, const char* application, const char* module, const char* text) {
  if (!g_host) return;
  std::vector<unsigned char> record;
  const uint32_t now = static_cast<uint32_t>(platform::now_seconds());
  PackLogRecord(now, folder, application, module, level, text, record);
  if (record.size() > service_abi::kLogRecordMaxSize) return;  // the module would refuse it
  g_host->Call(service_abi::kLoggerService, service_abi::kLogRecord, 0, record.data());
}

// Goes straight to send_record and not through PostLogRecord, so a warning about bad arguments
// cannot cause another. Null names become empty texts.
void send_warning(const char* folder, const char* application, const char* text) {
  send_record('E', folder ? folder : "", application ? application : "", application ? application : "", text);
}

std::string local_date_prefix() {
  std::tm tm{};
  if (!platform::local_time(platform::now_seconds(), tm)) tm = std::tm{};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

}  // namespace

void SetLoggerSettings(LoggerSettings* settings) { g_settings = settings; }

void SetLoggerHost(TServs* host) { g_host = host; }

TServs* LoggerHost() { return g_host; }

int PackLogRecord(uint32_t time, const char* folder, const char* application, const char* module, char level,
                  const char* text, std::vector<unsigned char>& buffer) {
  // The layout is the mark (4 bytes), level (1), time (4), then four texts each ended by a zero
  // byte, so a record with four empty texts takes 13 bytes.
  buffer.clear();
  put_le32(buffer, static_cast<uint32_t>(service_abi::kLogRecordMark));
  buffer.push_back(static_cast<unsigned char>(level));
  put_le32(buffer, time);
  put_text(buffer, folder);
  put_text(buffer, application);
  put_text(buffer, module);
  put_text(buffer, text);
  return 0;
}

int PostLogRecord(const char* folder, const char* application, const char* module, char level,
                  const char* format, ...) {
  char text[kTextRoom] = {};
  if (format) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  static constexpr char kEmpty[] = "Ошибка записи в лог! Пустой параметр.";
  // Null is tested before the first characters are read below. The warning still carries whichever
  // names were given.
  if (!folder || !application || !module || !format) {
    send_warning(folder, application, kEmpty);
    return 1;
  }
  if (!*folder || !*application || !*module) {
    send_warning(folder, application, kEmpty);
    return 2;
  }
  const size_t len = std::strlen(text);
  // A text of 532 characters goes whole. One of 533 sends a warning with [533], then its first 528
  // characters and "...", 531 in all. Lengths above 2047 are reported as 2047, since formatting
  // has already cut them.
  if (len > static_cast<size_t>(kLogTextMax)) {
    char warning[128];
    std::snprintf(warning, sizeof warning, "Ошибка записи в лог! Размер буфера [%d]", static_cast<int>(len));
    send_warning(folder, application, warning);
    std::string cut(text, kLogTextCut);
    cut += "...";
    send_record(level, folder, application, module, cut.c_str());
    return 1;
  }
  send_record(level, folder, application, module, text);
  return 0;
}

void LogMessage(bool notify, char level, int size, const char* format, ...) {
  try {
    if (!g_settings || !format) return;
    // The caller's message, at most size characters.
    std::string message(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message.data(), message.size(), format, ap);
    va_end(ap);
    // Drops the unused zero bytes, which would otherwise remain part of the string and of the
    // alert text. A size of zero or less leaves an empty message.
    message.resize(std::strlen(message.c_str()));

    std::string folder;
    // With debug off the folder stays empty and no record is written, but the alert condition
    // further down is still evaluated.
    if (level == 'D') {
      if (g_settings->LogDebugOn()) folder = g_settings->LogWorkDir() + "data\\debug_logs\\";
    } else {
      folder = g_settings->LogWorkDir() + "data\\logs\\";
    }
    if (!folder.empty()) {
      // The dated text is bounded like the original's 2048-byte buffer.
      std::string dated = local_date_prefix() + message;
      if (dated.size() > kTextRoom - 1) dated.resize(kTextRoom - 1);
      // The text is passed through "%s" so that percent signs in it are not read as format
      // directives. The date prefix takes 11 characters, so a message of up to 521 stays under the
      // cut.
      PostLogRecord(folder.c_str(), kAppName, kAppName, level, "%s", dated.c_str());
    }
    if (notify && g_settings->LogMailSwitch() && !g_settings->LogMailAccount().empty() &&
        !g_settings->LogMailRecipient().empty())
      g_settings->LogAlert(level, message);
  } catch (...) {
    // The log never fails its caller; the line is lost.
  }
}

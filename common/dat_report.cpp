/*
 * Formats printf-style texts and passes them to the sink held in the options, and splits program
 * paths into folder and file name. Log, Show and LogShow each collect their own arguments and
 * share VFormat for the formatting. Without a sink the reporting methods return before doing any
 * work, so callers need no check of their own.
 */
#include "common/dat_report.h"

#include <cstdarg>
#include <cstdio>

namespace common::dat_detail {
namespace {

__attribute__((format(printf, 1, 0))) std::string VFormat(const char* format, va_list args) {
  va_list copy;
  // The first pass uses up the copy, so args is still unread when a long text needs the second
  // pass.
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // The returned length leaves out the terminating zero: 511 bytes still fit the 512-byte array,
  // while 512 go to the second pass, whose extra byte for the zero is cut off again by resize.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  return s;
}

void Report::Log(char level, const char* format, ...) {
  if (!options_.sink) return;
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  options_.sink->LogLine(level, s);
}

void Report::Show(uint32_t color, bool bold, const char* format, ...) {
  if (!options_.sink) return;
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  options_.sink->ShowText(s, color, bold);
}

void Report::LogShow(char level, uint32_t color, bool bold, const char* format, ...) {
  if (!options_.sink) return;
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  options_.sink->LogLine(level, s);
  options_.sink->ShowText(s, color, bold);
}

void Report::Tell() {
  if (options_.sink) options_.sink->TellClient();
}

void Report::Box(std::string_view text, bool log_too) {
  if (!options_.sink) return;
  if (options_.on_window_thread) {
    if (log_too) options_.sink->LogLine('E', text);
    options_.sink->MessageBox(text);
  } else {
    options_.sink->LogLine('E', text);
    options_.sink->ShowText(text, kDatRed, true);
  }
}

void Report::Pump() {
  if (options_.sink) options_.sink->Pump();
}

std::string_view FolderPart(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
}

std::string_view FileNamePart(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace common::dat_detail

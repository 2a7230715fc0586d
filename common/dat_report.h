// The container's texts on their way to the caller's sink: formatting, and
// the message boxes that only the window thread may show.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dat_container.h"

namespace common::dat_detail {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Report {
 public:
  explicit Report(const DatOptions& options) : options_(options) {}
  bool manager() const { return options_.profile == DatProfile::kArchiveManager; }

  void Log(char level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Show(uint32_t color, bool bold, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // The same text logged and shown.
  void LogShow(char level, uint32_t color, bool bold, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  void Tell();
  // A message box on the window thread (logged first when log_too);
  // elsewhere the text is logged and shown in red bold.
  void Box(std::string_view text, bool log_too);
  void Pump();

 private:
  const DatOptions& options_;
};

// Little-endian 32-bit fields.
inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint32_t GetU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The folder part of a program path, with its trailing separator, and the
// file-name part ("\" and "/" both separate).
std::string_view FolderPart(std::string_view path);
std::string_view FileNamePart(std::string_view path);

}  // namespace common::dat_detail

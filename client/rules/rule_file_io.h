// Reading and writing the fixed-field rule files (data\filtr.dat,
// data\as.dat): little-endian 32-bit numbers and 256-byte zero-padded texts.
// The reader works on bytes already in memory and never goes past their end.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rule_file {

inline constexpr size_t kTextField = 256;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t left() const { return bytes_.size() - pos_; }
  bool int32(int32_t& value);
  // A 256-byte field up to its first zero, at most 255 characters.
  bool text(std::string& value);
  bool skip(uint64_t n);
  // True when count records of record_size bytes fit in what is left.
  bool fits(int32_t count, uint64_t record_size) const {
    return count >= 0 && static_cast<uint64_t>(count) * record_size <= left();
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

void put_int32(std::string& out, int32_t value);
// Zero-padded to 256 bytes; a longer text is cut to 255 characters.
void put_text(std::string& out, std::string_view text);

// The whole file, none when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& file);

enum class FileState { Missing, Unreadable, Read };
// Reads an existing rule file into bytes; an unreadable one is logged 'E'
// with the operation's name.
FileState read_rule_file(const std::filesystem::path& file, const char* operation, std::string& bytes);
// Replaces the file through a temporary one (its folder made when missing);
// a failure is logged 'E' with the operation's name and keeps the old file.
bool write_rule_file(const std::filesystem::path& file, const std::string& bytes, const char* operation);
// A file below the work folder of the settings (PReg->workDir).
std::filesystem::path work_file(std::string_view cp1251_rel);

// A folder text ends with "\"; an empty one stays empty.
void add_trailing_backslash(std::string& directory);

}  // namespace rule_file

// INI files with the platform's profile semantics: sections and keys are
// found without regard to case (Windows-1251 letters included), the first of
// duplicates wins, names and values are kept as bytes, blanks around them are
// not part of them, lines beginning with ";" are comments. A name or value
// with CR, LF or NUL is refused, so no write can add a line or a key of its
// own. Every write rewrites the file through a temporary file and a rename
// under a lock on its folder; every read reads the file as it is now.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The parsed text of one INI file; lines it does not understand are kept.
class IniDocument {
 public:
  static IniDocument parse(std::string_view text);
  // The text with CR LF after every line.
  std::string text() const;

  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // False (and nothing changed) when the section, key or value is refused.
  bool set(std::string_view section, std::string_view key, std::string_view value);
  bool remove_key(std::string_view section, std::string_view key);
  bool remove_section(std::string_view section);

  bool has_section(std::string_view section) const;
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(std::string_view section) const;
  std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

  static bool valid_section(std::string_view section);
  static bool valid_key(std::string_view key);
  static bool valid_value(std::string_view value);

 private:
  enum class Kind { Section, Entry, Other };
  struct Line {
    Kind kind = Kind::Other;
    std::string raw;    // the line as read, without its end
    std::string name;   // section or key
    std::string value;  // entry value
  };
  // [begin, end) of a section's lines after its header; begin == npos when
  // there is no such section.
  std::pair<size_t, size_t> find_section(std::string_view section) const;

  std::vector<Line> lines_;
};

class IniFile {
 public:
  explicit IniFile(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& path() const { return file_; }

  std::string read_string(std::string_view section, std::string_view key, std::string_view def) const;
  // A value that is not a whole decimal number reads as the default.
  int read_integer(std::string_view section, std::string_view key, int def) const;
  bool read_bool(std::string_view section, std::string_view key, bool def) const;
  bool value_exists(std::string_view section, std::string_view key) const;
  bool section_exists(std::string_view section) const;
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(std::string_view section) const;
  std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

  // Writes fail on a refused name or value, or when the folder is missing
  // or not writable; the file is then left as it was.
  bool write_string(std::string_view section, std::string_view key, std::string_view value);
  bool write_integer(std::string_view section, std::string_view key, int value);
  bool write_bool(std::string_view section, std::string_view key, bool value);
  bool delete_key(std::string_view section, std::string_view key);
  bool erase_section(std::string_view section);
  // Several changes as one write: readers see all of them or none. The
  // change returns false to leave the file as it was.
  bool edit(const std::function<bool(IniDocument&)>& change);

 private:
  IniDocument load() const;
  template <typename Change>
  bool update(Change change);

  std::filesystem::path file_;
};

}  // namespace platform

// Incoming filters: lists of senders with filters that copy the attachments
// of their received messages into chosen folders, the file data\filtr.dat
// that keeps them, and the mask matcher the receive path uses. The filter
// form owns one TFiltrRules; the receive path reads `Filters` in place.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_file_io.h"

// One filter.
class Tfiltr_item {
 public:
  std::string name;
  std::string directory;    // ends with "\"
  std::string fileMask;     // may be empty
  std::string subjectMask;  // may be empty
  int32_t combination = 1;  // 1 OR ("или"), 0 AND ("и")
  bool operator==(const Tfiltr_item&) const = default;
};

// One filter list.
class Tfiltr {
 public:
  std::string name;
  int32_t enabled = 0;
  std::vector<std::string> senders;
  std::vector<Tfiltr_item> filters;
  bool operator==(const Tfiltr&) const = default;
};

using TfiltrList = std::vector<Tfiltr>;

class TFiltrRules {
 public:
  TfiltrList Filters;      // in force; the receive path reads only these
  TfiltrList EditFilters;  // the editor's working copy

  // data\filtr.dat of the work folder (PReg->workDir).
  static std::filesystem::path FiltersFile();

  // A missing file leaves target as it was; otherwise target is cleared and
  // holds the lists read completely (a list cut short ends the load). A file
  // of 10 bytes or less gives an empty set. False when the file exists but
  // cannot be read.
  static bool LoadFilters(const std::filesystem::path& file, TfiltrList& target);
  // The current form after its 11-byte header, and the older form from the
  // start of the file. Both append and stop at the first list cut short.
  static void LoadFiltersV0(rule_file::Reader& in, TfiltrList& target);
  static void LoadFiltersOld(rule_file::Reader& in, TfiltrList& target);
  // Replaces the file as a whole with the current form; false when it could
  // not be written (the old file stays).
  static bool SaveFilters(const std::filesystem::path& file, const TfiltrList& lists);
  // The file bytes of the current form.
  static std::string FiltersBytes(const TfiltrList& lists);

  // Whole-text match of mask against text: "?" one character, "*" any run.
  // A mask beginning with "!" is inverted; a "!" anywhere else is an
  // ordinary character. Case-sensitive (callers upper-case both). Runs in
  // O(text x mask) at worst, never exponentially.
  static bool MatchMask(std::string_view text, std::string_view mask, bool inverted = false);
};

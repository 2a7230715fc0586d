// Automatic distribution rules: each rule sends every file put into a
// folder to its recipients or to a bulletin board of the store, and the
// file data\as.dat that keeps them. The distribution form owns one
// TAsRules; the exchange engine reads `Rules` in place.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One rule.
class Tas {
 public:
  std::string name;
  std::string directory;  // watched folder, ends with "\"
  std::string subject;
  std::string board;  // board name in the store's listing, or empty
  int32_t enabled = 0;
  int32_t fileNameSubject = 0;  // 1: the file's name is the subject
  int32_t toBoard = 0;          // 1: the files go to `board`
  std::vector<std::string> recipients;
  bool operator==(const Tas&) const = default;
};

using TasList = std::vector<Tas>;

class TAsRules {
 public:
  TasList Rules;      // in force; the exchange engine reads only these
  TasList EditRules;  // the editor's working copy

  static constexpr int32_t kVersion = 1000001;

  // data\as.dat of the work folder (PReg->workDir).
  static std::filesystem::path RulesFile();

  // Shows one line to the user (the form's message box).
  using Notice = std::function<void(const std::string&)>;

  // A missing file leaves target as it was. Otherwise target is replaced by
  // the rules read completely (a rule cut short ends the load); an enabled
  // rule naming the own name (LastClientDN, compared through OrderDN) is
  // disabled and reported through notice, unless the client runs with
  // "--remote". False when the file exists but cannot be read (target empty).
  static bool LoadRules(const std::filesystem::path& file, TasList& target, const Notice& notice = {});
  // The text of the own-name notice.
  static std::string OwnNameNotice(std::string_view rule_name);
  // False with nothing written when a rule lacks its name, directory or
  // recipients, or when the file cannot be written (the old one stays).
  static bool SaveRules(const std::filesystem::path& file, const TasList& rules);
  // True when the rule can be saved.
  static bool IsComplete(const Tas& rule);
  // The file bytes of the current form.
  static std::string RulesBytes(const TasList& rules);
};

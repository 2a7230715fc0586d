// The distribution form's editing rules without the widgets: the working
// copy EditRules of a TAsRules, its name, folder and recipient checks, the
// enabling rules, the board choice, saving and closing. Each command
// returns the message the form shows ("" for none) and counts its changes.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "rules/distribution_rules.h"

class TAsEditor {
 public:
  explicit TAsEditor(TAsRules& rules) : rules_(rules) {}

  TasList& rules() { return rules_.EditRules; }
  int Changes = 0;

  void Show(const std::filesystem::path& file, const TAsRules::Notice& notice = {});
  // "Создать": refused for an existing name (exact comparison).
  std::string CreateRule(const std::string& name);
  // "Удалить": removes every selected rule that is not enabled.
  std::string DeleteRules(std::vector<size_t> selected);
  // "Включено": on a failed check the rule keeps its state, both ways.
  std::string SetEnabled(size_t rule, bool enabled);
  // The folder field; a folder another rule uses is cleared, and a rule
  // left without a folder is disabled. An empty text is ignored.
  std::string SetDirectory(size_t rule, const std::string& directory);
  void SetSubject(size_t rule, const std::string& subject);
  void SetFileNameSubject(size_t rule, bool on);
  // "Добавить получателя": the own name in any attribute order is refused.
  std::string AddRecipient(size_t rule, const std::string& dn);
  void ReplaceRecipients(size_t rule, const std::vector<std::string>& dns);
  // The refusal of dn as a recipient: the own name in any attribute order.
  static std::string OwnNameRefusal(const std::string& dn);
  // Removing the last recipient disables the rule.
  void RemoveRecipient(size_t rule, size_t index);
  // "Отправлять на доску объявлений": on, the organisation address of the
  // own name becomes the only recipient and the subject fields are cleared.
  void SetToBoard(size_t rule, bool on, const std::string& board);
  void SetBoard(size_t rule, const std::string& board);
  // The organisation address of LastClientDN, "" without one.
  static std::string OwnOrgAddress();

  // "Сохранить": writes the working copy and reloads the rules in force.
  std::string Save(const std::filesystem::path& file);
  // Closing: on yes saves when anything changed (a refusal stays silent),
  // then drops the copy.
  void Close(const std::filesystem::path& file, bool save);

 private:
  bool SaveAndReload(const std::filesystem::path& file);
  TAsRules& rules_;
};

// The filter form's editing rules without the widgets: the working copy
// EditFilters of a TFiltrRules, its duplicate and conflict checks, the
// enabling rules, and saving. Each command returns the message the form
// shows ("" for none) and counts its changes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "rules/filters.h"

class TFiltrEditor {
 public:
  explicit TFiltrEditor(TFiltrRules& rules) : rules_(rules) {}

  TfiltrList& lists() { return rules_.EditFilters; }
  int Changes = 0;

  // Show: the working copy from the file, no changes.
  void Show(const std::filesystem::path& file);
  // "Создать": a new disabled list at the end; refused for an existing name
  // (exact comparison) or an empty one (message "").
  std::string CreateList(const std::string& name);
  // "Удалить": removes every selected list that is not enabled.
  std::string DeleteLists(std::vector<size_t> selected);
  // "Включено": the list keeps its state when a check fails, both ways.
  std::string SetEnabled(size_t list, bool enabled);

  // True when another list holds sender and has a filter whose file mask
  // equals, ignoring case, a file mask of this list.
  bool SenderConflicts(size_t list, std::string_view sender) const;
  // Adds one sender (nothing when already there); a conflicting one is
  // taken out again with the combination message.
  std::string AddSender(size_t list, const std::string& dn);
  // The picker's result replaces the senders; conflicting ones are dropped
  // with one message.
  std::string ReplaceSenders(size_t list, const std::vector<std::string>& dns);
  // Removing the last sender disables the list.
  void RemoveSenders(size_t list, std::vector<size_t> selected);

  // "Добавить фильтр" / "Изменить фильтр" (edited: the filter's index).
  std::string AddFilter(size_t list, const Tfiltr_item& item);
  std::string ChangeFilter(size_t list, size_t edited, const Tfiltr_item& item);
  // Removing the last filter disables the list.
  void RemoveFilters(size_t list, std::vector<size_t> selected);

  // "Сохранить": writes the working copy and reloads the lists in force.
  bool Save(const std::filesystem::path& file);
  // Closing: saves on yes when anything changed, then drops the copy.
  void Close(const std::filesystem::path& file, bool save);

  // The filter dialog's checks for "Создать": the first failing message, ""
  // when the filter may be taken (the dialog stays open otherwise).
  static std::string CheckItem(const Tfiltr_item& item);
  // The filter name keeps only Latin and Russian letters, digits, "_", "."
  // and blanks.
  static std::string FilterItemName(std::string_view typed);

 private:
  // The senders shown, without the conflicting ones (message when any).
  std::string KeepSenders(size_t list, const std::vector<std::string>& shown, const char* message);
  std::string CheckFilter(size_t list, const Tfiltr_item& item, const Tfiltr_item* edited) const;
  TFiltrRules& rules_;
};

// Upper case of a Windows-1251 text (Latin and Russian letters).
std::string UpperCp1251(std::string_view text);

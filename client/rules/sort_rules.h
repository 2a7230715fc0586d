// Sorting rules: each sends the incoming messages of a set of senders into a
// folder of its own under the Inbox. The file data\sort.dat keeps them; the
// sorting form owns one TSortEditor, whose working rules `Sorts` the receive
// runs read in place between the form's saves. Saving makes the folders of
// new rules and deletes those of removed ones, in folders_tbl and in the
// tree model, under the database lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class TVectorTree;

// One rule.
struct TSort {
  std::string name;        // unique in the list; also its folder's name
  std::string folderName;  // shown in the list's "Папка" column, never filled by the editor
  uint32_t enabled = 0;
  uint32_t creationIndex = 0;  // the number of rules when it was made; kept, never used
  int32_t folderId = -1;       // folders_tbl.id, -1 until a save made the folder
  std::vector<std::string> senders;
  bool operator==(const TSort&) const = default;
};

using TSortList = std::vector<TSort>;

namespace sort_file {
inline constexpr std::string_view kHeader = "version 01";
// The file's rules, either form, read inside the bytes: each 256-byte field
// up to its first zero, a rule cut short is dropped and ends the read.
TSortList Read(std::string_view bytes);
// The current form.
std::string Bytes(const TSortList& rules);
}  // namespace sort_file

class TSortEditor {
 public:
  TSortList Sorts;         // working rules, in force
  TSortList EditSorts;     // the form's copy
  TSortList RemovedSorts;  // removed since the last save, folders to delete
  int Changes = 0;

  // tree: the main window's model, whose services carry the database lock
  // (null: rules without folders, as in tools that only read the file).
  explicit TSortEditor(TVectorTree* tree = nullptr) : tree_(tree) {}

  // data\sort.dat of the work folder (PReg->workDir).
  static std::filesystem::path SortFile();
  // Replaces list with the file's rules; a missing file leaves it as it
  // was. False when the file is missing or unreadable.
  static bool LoadSorts(const std::filesystem::path& file, TSortList& list);
  // Writes the list through a temporary file; false (logged 'E') when it
  // could not be written, the old file staying.
  static bool SaveSorts(const std::filesystem::path& file, const TSortList& list);

  // Form creation: the working rules. Showing: the editor's copy, no changes.
  void Create(const std::filesystem::path& file);
  void Show(const std::filesystem::path& file);

  // "Создать": "" and the rule appended, or the refusal.
  std::string CreateRule(const std::string& name);

  // "Удалить" over the selected rows (positions in EditSorts).
  struct Removal {
    std::vector<std::string> messages;
    std::vector<size_t> kept;  // refused rows, positions after the removal
    int select = -1;           // the row to select and show afterwards
  };
  Removal RemoveRules(std::vector<size_t> selected);

  // "Добавить получателя" for the selected rules: a name another rule has
  // is refused; a name the shown list holds changes nothing.
  std::string AddSender(const std::vector<size_t>& selected, const std::string& dn);
  // "Удалить получателя": lines of the rule's sender list; removing the
  // last one disables the rule. True when the rule was disabled.
  bool RemoveSenders(size_t rule, std::vector<size_t> lines);
  // "Включено"; the rule keeps its state on a refusal.
  std::string SetEnabled(size_t rule, bool enabled);
  // The picker's answer: the selected rules take the shown list's names.
  void ReplaceSenders(const std::vector<size_t>& selected, const std::vector<std::string>& dns);
  // The picker's check: would dn, chosen as a row (or as a group member),
  // belong to another rule once the target rule dropped its first
  // `dropped` names?
  bool SenderTaken(const std::string& dn, bool via_group, const std::vector<size_t>& selected, size_t target,
                   size_t dropped) const;
  // The picker's "ОК" drops the target rule's first `count` names.
  void DropFirstSenders(size_t target, size_t count);

  // "Сохранить": folders first, then the file and the working rules.
  bool Save(const std::filesystem::path& file);
  // Closing: saves on yes when anything changed, then drops the copy.
  void Close(const std::filesystem::path& file, bool save);

  // Messages shown by the form.
  static constexpr const char* kExists = "Сортировка с таким именем уже существует !";
  static constexpr const char* kEnabled = "Сортировка включена !";
  static constexpr const char* kNotEmpty = "Каталог содержит сообщения !";
  static constexpr const char* kSenderUsed = "Пользователь с таким именем уже задействован в сортировке";
  static constexpr const char* kNoName = "Сортировка не может быть включена, отсутствует имя!";
  static constexpr const char* kNoSenders = "Сортировка не может быть включена, отсутствует список адресов!";

 private:
  int64_t FolderMessages(int32_t folder_id);
  TVectorTree* tree_;
};

// The contact picker without the widgets: the available and the chosen
// rows, the moves between them, the sort and the search of the available
// list, and "ОК", which writes the chosen names into the first visible
// dialog of the name-target registry. The rows refer to entries of the
// address book (or of the picker, for names the book lacks); callers fill
// the lists anew before each showing, after their own LoadAB.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/address_book.h"
#include "rules/dn_targets.h"

// One row: a group (image 1, empty DN and info) or an addressee (image 0).
struct TPickRow {
  TAddrBook* addressee = nullptr;
  TGroupBook* group = nullptr;
  std::string caption;
  std::string dn;
  std::string info;
  int image = 0;
};

// A chosen name after groups were opened up.
struct TPickedName {
  const TAddrBook* addressee;
  bool viaGroup;  // a member of a chosen group
};

class TGroupPicker {
 public:
  static constexpr int kImageAddressee = 0;
  static constexpr int kImageGroup = 1;

  std::vector<TPickRow> available;  // "Доступные контакты"
  std::vector<TPickRow> chosen;     // "Выбранные контакты"
  int sortColumn = 0;               // 0 name, 1 DN, 2 info
  int sortDirection = 0;            // 0 ascending, 1 descending
  int listTag = 1;                  // the available list's tag: 1 until the first column click
  int lastFound = 0;

  // Empties both lists (and drops the picker's own addressees).
  void Clear();
  void AddGroup(TGroupBook* group, bool to_chosen = false);
  void AddAddressee(TAddrBook* addressee, bool to_chosen = false);
  // A row for a name the book lacks: the given name and info texts around
  // the DN, a new addressee of the picker's own.
  void AddUnknown(const std::string& dn, const std::string& blank, bool to_chosen);
  // The rule and preparation dialogs' filling: every group, then every
  // addressee; each of current moves its addressee row to the chosen list,
  // or enters it as a new row with blank name and info.
  void FillForNames(TAddressBook& book, const std::vector<std::string>& current, const std::string& blank);

  void FormCreate();
  void FormShow();
  // A click on the available list's column at `position`.
  void SortByColumn(int position);
  void Sort();
  // ListView1Compare: <0, 0, >0 for two rows under the current sort.
  int Compare(const TPickRow& a, const TPickRow& b) const;

  // ">": with the service-request dialog visible the chosen rows go back
  // first, so that one request sender is chosen at a time. Rows are the
  // selected positions in the available list.
  void MoveToChosen(std::vector<size_t> rows, bool request_visible);
  // "<".
  void MoveToAvailable(std::vector<size_t> rows);
  void MoveAllToChosen();      // ">>"
  void MoveAllToAvailable();   // "<<"

  // Search from the top (Edit1Change, Edit1Click); find next from the row
  // after the last found one. Case-sensitive; none when nothing matches.
  std::optional<size_t> Search(std::string_view text);
  std::optional<size_t> FindNext(std::string_view text);

  // The chosen rows in order, groups opened up into their members.
  std::vector<TPickedName> ChosenNames() const;
  // The chosen rows' addressees in order (group editing: only addressees).
  std::vector<TAddrBook*> ChosenAddressees() const;

  struct Confirmation {
    bool close = false;  // true: the picker closes with 6 (Yes)
    std::vector<std::string> messages;
  };
  // "ОК" (Button3Click).
  Confirmation Confirm(const TDnTargetRegistry& targets = DnTargets()) const;

  // Adds an addressee's DN to a recipient list unless the list holds it;
  // the user's own name (compared in canonical order) is refused with the
  // returned message.
  static std::string AddRecipient(const TAddrBook& addressee, IDnTarget& list);
  // Adds an addressee's DN to a list box unless an equal entry exists.
  static void AddToListBox(const TAddrBook& addressee, IDnTarget& list);

 private:
  static TPickRow RowOf(TAddrBook* a);
  void Move(std::vector<TPickRow>& from, std::vector<TPickRow>& to, std::vector<size_t> rows);
  std::optional<size_t> FindFrom(size_t first, std::string_view text);
  std::vector<std::unique_ptr<TAddrBook>> own_;
};

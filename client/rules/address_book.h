// The address book: addressees and named groups of them, their two record
// files data\ab.tbl and data\group.tbl, the column order of the address list
// (data\ctag.dat), its sort, and the ".qab" text export and import. The
// address book form owns one TAddressBook; other forms and the exchange
// engine read `addressees` and `groups` in place after LoadAB and call
// SaveAB after changing them.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One addressee.
class TAddrBook {
 public:
  std::string name;
  std::string dn;
  std::string info;
  int32_t groupId = -1;  // set by the text import only
  int32_t id = -1;
  int32_t state = 0;       // 0 no mark, 1 added, 2 missing (latest server reply)
  int32_t deleteMark = 0;  // transient, never stored
};

// One group; it refers to addressees of the same book and does not own them.
class TGroupBook {
 public:
  std::string name;
  int32_t id = -1;
  std::vector<TAddrBook*> members;
};

// The variable string of the client's data files: uint32 byte count, then
// the bytes. ReadStreamString never reads past the end of the stream: a
// count beyond what is left sets the stream's failbit and yields "".
void WriteStreamString(std::ostream& out, std::string_view text);
std::string ReadStreamString(std::istream& in);

// Text comparison of the address book's sort: only a to z are folded to
// upper case, every other byte compares by its unsigned value, a prefix
// comes first. <0, 0, >0.
int AbCompareText(std::string_view a, std::string_view b);

// Sort keys by position in the address list.
inline constexpr int kAbKeyName = 0;
inline constexpr int kAbKeyDn = 1;
inline constexpr int kAbKeyInfo = 2;

// A view of the address book that must drop its references to entries
// before a load or clear and rebuild them after.
class IAddressBookView {
 public:
  virtual ~IAddressBookView() = default;
  virtual void AddressBookAboutToReset() = 0;
  virtual void AddressBookReset() = 0;
  // "Экспорт" is enabled when there is at least one addressee.
  virtual void SetExportEnabled(bool enabled) = 0;
};

class TAddressBook {
 public:
  TAddressBook() = default;
  TAddressBook(const TAddressBook&) = delete;
  TAddressBook& operator=(const TAddressBook&) = delete;

  std::vector<std::unique_ptr<TAddrBook>> addressees;
  std::vector<std::unique_ptr<TGroupBook>> groups;
  std::array<int32_t, 3> columnOrder{0, 1, 2};
  int32_t sortColumn = 0;     // 0 name, 1 DN, 2 info
  int32_t sortDirection = 0;  // 0 ascending, 1 descending

  void SetView(IAddressBookView* view) { view_ = view; }

  // Files below the work folder of the settings (PReg->workDir).
  static std::filesystem::path AbFile();
  static std::filesystem::path GroupFile();
  static std::filesystem::path ColumnFile();
  // group.tbl larger than this is put aside unread.
  static constexpr uint64_t kGroupFileLimit = 26'214'400;

  // Replaces the book with the files' content and re-sorts it by name.
  void LoadAB();
  // Writes both files through temporary names; false (logged 'E') when
  // they could not be written, the old files staying in place.
  bool SaveAB();
  void ClearAB();
  void LoadColumns();
  bool SaveColumns();

  // Gives every addressee with an id below 0 the largest id plus one.
  void RenumberNegativeIds();
  // The largest id of all addressees, -1 for none.
  int32_t MaxAddresseeId() const;

  // A click on the column at position `position`: flips the direction when
  // it is already the sort column, then sorts by that position's key.
  void SortByColumn(int position);
  // The re-sort after a load or an add: direction 1, then a click on the
  // name column.
  void ReSortByName();
  // Sorts addressees[first..last] by key (kAbKey*), direction 0 ascending,
  // 1 descending; iterations counts the comparisons.
  void SortAB(int direction, int key, int first, int last, int& iterations);

  // ".qab" text form. ExportAB returns false when the file cannot be
  // written (nothing is reported, as the command stays silent).
  bool ExportAB(const std::filesystem::path& file);
  // Merges a ".qab" file, then saves and reloads. Returns the number of
  // addressees added.
  int ImportABFile(const std::filesystem::path& file);
  // The next "[value]" of the stream; none at the end of the stream.
  static std::optional<std::string> ReadField(std::istream& in);
  // True when an addressee of the same DN (one final ";" ignored) exists;
  // otherwise, with fix_id, the new addressee's id is raised past taken ids.
  bool CheckDuplicateAB(TAddrBook& entry, bool fix_id) const;
  // True when a group of the same name exists; otherwise the new group's id
  // is raised past the ids met in one walk over the groups.
  bool CheckDuplicateGroup(TGroupBook& group) const;

  // Removes the addressees whose id equals one of `ids` from every group
  // and from the book.
  void DeleteAddresseesById(const std::vector<int32_t>& ids);

 private:
  void LoadAddressees();
  void LoadGroups();
  void ResetBegin();
  void ResetEnd();
  IAddressBookView* view_ = nullptr;
};

// The DN parts of the change command.
std::string GetDNC(std::string_view dn);
std::string GetDNO(std::string_view dn);
std::string GetDNCN(std::string_view dn);
// "C=" + country + ";O=" + organisation [+ ";CN=" + name].
std::string BuildAbDN(std::string_view country, std::string_view org, std::string_view name);
// Keeps only the characters allowed in the addressee dialog's combo boxes,
// after folding a to z to upper case.
std::string FilterAbDnPart(std::string_view text);
// "" when a new group name may be used, else the refusal text.
std::string CheckNewGroupName(const TAddressBook& book, std::string_view name);

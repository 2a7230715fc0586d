// The client's in-memory folder tree: folder nodes with the message records
// of each folder, filled from the message database and from every connected
// archive database, and the folder summary rows. The model reaches the main
// window only through the small interfaces below, which the window
// implements (and tests fake).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class Tsqlite;
class TDbLock;
struct TVectorTreeStruct;

// One message of a folder. Fixed texts are Windows-1251 and cut to the
// lengths the list and the stores expect.
struct TRecord {
  static constexpr size_t kPathMax = 255;
  static constexpr size_t kSenderMax = 99;
  static constexpr size_t kReferensMax = 32;

  int32_t kind = 3;
  std::string fileName;     // referens + ".cms"
  std::string sender;       // send_from (at most 99 bytes)
  std::string boardName;    // dsk_name
  std::string packageName;  // filename
  std::string subject;      // comment; "#confirmation#" for a stored confirmation
  std::string statusQuery;  // streq
  std::string messageDir;   // the message's folder with a trailing "\"; empty when it has none
  std::string referens;     // at most 32 characters
  uint32_t listIndex = 0;
  double size = 0;
  int32_t daterecv = 0;
  int32_t datesend = 0;
  int32_t datecreate = 0;
  uint32_t sign = 0;
  uint32_t read = 0;
  int32_t af = 0;
  uint32_t prior = 0;
  uint32_t id = 0;
  int32_t dsk = 0;
  int32_t hasSignature = 0;      // files_tbl holds "PKCS7_MESSAGE_SIGNATURE.SGN"
  int32_t typeFlags = 0;         // package type flags (0x08, 0x10: not to be confirmed)
  int32_t confirmationFlag = 0;  // the type flags carry 0x20
  uint8_t errorFlag = 0;         // the message failed and went into the Errors folder
  int32_t narch = 0;
  std::vector<std::string> recipients;
  std::vector<int32_t> confirmations;
};

// Roles (`treeid`) of the folders the program makes itself.
inline constexpr int kTreeInbox = 1, kTreePrepared = 2, kTreeSent = 3, kTreeDeleted = 4, kTreeHome = 5,
                     kTreeDocuments = 6, kTreeArchive = 7, kTreeBoards = 9, kTreeErrors = 10;

// One folder node. A node owns its records and its children.
struct TVectorTreeStruct {
  static constexpr size_t kNameMax = 127;
  static constexpr size_t kPathMax = 255;

  std::string name;      // at most 127 bytes
  std::string filesDir;  // the folder's files folder with "\"; empty without files
  std::string dbName;    // relative to the work folder
  int32_t index = 0;
  int32_t treestate = 0;
  int32_t havefiles = 0;
  int32_t treeid = 0;
  int32_t imgid = 0;
  int32_t simgid = 0;
  uint32_t id = 0;
  int32_t sortColumn = -1;
  int32_t sortDirection = 0;
  int32_t total = -1;
  int32_t unread = -1;
  std::vector<std::unique_ptr<TRecord>> messages;
  std::vector<std::unique_ptr<TVectorTreeStruct>> children;
  std::vector<int32_t> columnOrder;
  std::vector<int32_t> columnWidths;
  void* treeNode = nullptr;  // the item of the main tree view that shows this folder
};

using TFolderList = std::vector<std::unique_ptr<TVectorTreeStruct>>;

// One row of the folder summary.
struct TLVFolder {
  std::string name;  // at most 255 bytes
  uint32_t imageIndex = 0;
  uint32_t depth = 0;
  uint32_t total = 0;
  uint32_t unread = 0;
};

// A folder tree view (the main window's TreeView1, the folder picker's).
class ITreeView {
 public:
  using Item = void*;
  virtual ~ITreeView() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void ClearItems() = 0;
  // Adds an item below parent (null: top level); data is the folder node.
  virtual Item AddItem(Item parent, const std::string& text, int image, int selected_image,
                       TVectorTreeStruct* data) = 0;
  virtual int ItemCount() const = 0;
  virtual void ExpandItem(Item item) = 0;
  virtual void SelectItem(Item item) = 0;
};

// The columns of the main message list (lvData). Captions are Windows-1251;
// a column's tag is its sort tag.
class IListColumns {
 public:
  virtual ~IListColumns() = default;
  virtual int ColumnCount() const = 0;
  virtual int ColumnTag(int column) const = 0;
  virtual std::string ColumnCaption(int column) const = 0;
  virtual void AddColumn(const std::string& caption, int width, int tag) = 0;
};

// A date and time of day of the search panel's date picker, local wall clock.
struct TPickerDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The search panel of the main window as one value.
struct TSearchPanel {
  std::string FilterInput;  // the search text, Windows-1251
  bool CheckBox2 = false;   // "Референс"
  bool CheckBox3 = false;   // "Тема"
  bool CheckBox4 = false;   // "От кого"
  bool CheckBox5 = false;   // "Кому"
  bool CheckBox6 = false;   // "Дата"
  bool RadioButton8 = false;   // "Отправлен"
  bool RadioButton9 = false;   // "Создан"
  bool RadioButton10 = false;  // "Принят"
  TPickerDateTime DateTimePicker1;
};

// One page button below the list.
class IPageButton {
 public:
  virtual ~IPageButton() = default;
  virtual int Tag() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetEnabled(bool enabled) = 0;
};

// What the message list loading needs of the main window.
class IMessageListWindow {
 public:
  virtual ~IMessageListWindow() = default;
  virtual TSearchPanel SearchPanel() const = 0;
  virtual int SortDirection() const = 0;  // 0 ascending, otherwise descending
  virtual int CurrentPage() const = 0;
  virtual void SetCurrentPage(int page) = 0;
  // PageButtons: the buttons made so far, in order.
  virtual int PageButtonCount() const = 0;
  virtual IPageButton* PageButton(int index) = 0;
  // Makes a button owned by the window in ScrollBox1, appends it to
  // PageButtons and binds its click to the model's ShowButtonPage.
  virtual IPageButton* CreatePageButton(const std::string& caption, int tag, int left, int top, int width,
                                        int height) = 0;
  virtual void SetErrLabel(const std::string& caption) = 0;  // errLabel
  virtual void RefreshList(int page) = 0;                    // Tfrm_main::RefreshList
};

// The start-up splash while it is shown.
class IStartupSplash {
 public:
  virtual ~IStartupSplash() = default;
  virtual int Maximum() const = 0;
  virtual void SetMaximum(int maximum) = 0;
  virtual int Position() const = 0;
  virtual void SetPosition(int position) = 0;
  virtual void SetCountLabel(const std::string& text) = 0;
};
// The splash of the run, null once it is gone.
void SetStartupSplash(IStartupSplash* splash);
IStartupSplash* StartupSplash();

// The settings the model reads.
class ITreeSettings {
 public:
  virtual ~ITreeSettings() = default;
  virtual std::string WorkDir() const = 0;
  virtual bool ShowC() const = 0;    // show stored delivery confirmations
  virtual bool Debug() const = 0;    // DBG: timing lines
  virtual int Paginate() const = 0;  // non-zero: read one page
};
// Reads the global settings object.
const ITreeSettings& GlobalTreeSettings();

// What the model borrows from the main window for the run.
struct TTreeServices {
  Tsqlite* sqlite = nullptr;  // Tfrm_main::Sqlite
  TDbLock* lock = nullptr;    // the database lock
  IMessageListWindow* window = nullptr;
  const ITreeSettings* settings = nullptr;  // null: GlobalTreeSettings()
};

class TVectorTree {
 public:
  static constexpr int kPageSize = 100;
  static constexpr int kSortLimit = 1000;

  TVectorTree(ITreeView* tree_view, IListColumns* list_view, TTreeServices services = {});
  ~TVectorTree();
  TVectorTree(const TVectorTree&) = delete;
  TVectorTree& operator=(const TVectorTree&) = delete;

  ITreeView* treeView;
  IListColumns* listView;
  std::unique_ptr<TVectorTreeStruct> root;
  std::vector<std::unique_ptr<TLVFolder>> summaryRows;

  // Model operations; a null node means the root.
  void FreeMessages(TVectorTreeStruct* node);
  void FreeNode(TVectorTreeStruct* node);
  void ShowTree();
  void ShowTreeR(ITreeView::Item parent, TVectorTreeStruct* node);
  void ShowTreeTo(ITreeView* view, TVectorTreeStruct* node);
  void ShowTreeToR(ITreeView::Item parent, ITreeView* view, TVectorTreeStruct* node);
  void DeleteChild(TFolderList& list, size_t position);
  TVectorTreeStruct* FindById(uint32_t id);
  TVectorTreeStruct* FindByIdR(TVectorTreeStruct* node, uint32_t id);
  TVectorTreeStruct* FindByTreeId(int32_t role);
  TVectorTreeStruct* FindByTreeIdR(TVectorTreeStruct* node, int32_t role);
  TRecord* FindMessage(TVectorTreeStruct* node, uint32_t id);
  void RenumberMessages(TVectorTreeStruct* node);
  void RenumberChildren(TVectorTreeStruct* node);
  size_t CountMessages(TVectorTreeStruct* node = nullptr);

  // Loading (under the database lock). archive: the archive's name for an
  // archive database, none for the main one.
  void LoadTreeSQL(uint32_t folder_id, const std::string& db_name, const std::optional<std::string>& archive,
                   TVectorTreeStruct* target = nullptr);
  // storage_root: "" for the main database's, none when the database may
  // not touch the disk (an archive name that is not one component).
  void LoadTreeRSQL(TFolderList& parent_list, uint32_t folder_id, const std::optional<std::string>& storage_root,
                    const std::string& db_name, Tsqlite& sqlite);

  // Message list: one folder's records from its database.
  void ReloadNode(TVectorTreeStruct* node, int page, int paging, int sort_tag);
  void ReloadNodeFrom(TVectorTreeStruct* node);
  void ShowButtonPage(IPageButton* sender);
  void ShowFolders(TVectorTreeStruct* node);
  void ShowFoldersR(TVectorTreeStruct* node, int depth);

  const ITreeSettings& Settings() const;
  TTreeServices services;

 private:
  TVectorTreeStruct* Node(TVectorTreeStruct* node) { return node ? node : root.get(); }
  void ReadFolder(TVectorTreeStruct& node, uint32_t folder_id, const std::optional<std::string>& storage_root,
                  Tsqlite& sqlite, bool set_splash_maximum, int depth);
  void LoadChildren(TVectorTreeStruct& node, const std::optional<std::string>& storage_root, Tsqlite& sqlite,
                    int depth, bool timed);
  void LoadTreeRSQLAt(TFolderList& parent_list, uint32_t folder_id, const std::optional<std::string>& storage_root,
                      const std::string& db_name, Tsqlite& sqlite, int depth);
  void UpdatePageButtons(int found, int page, int paging);
  void HideAllPageButtons();
  void AddSummaryRow(TVectorTreeStruct* child, uint32_t depth);

  // Folder ids of the database being loaded, against cycles in folders_tbl.
  std::unordered_set<uint32_t> loading_;
};

// A text cut to at most max bytes.
std::string CutText(std::string text, size_t max);

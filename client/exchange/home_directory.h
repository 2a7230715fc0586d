// The user's home directory and the bulletin boards on the store server:
// listing the home directory or one board into the engine's HomeList,
// listing the boards as folders of the tree model, deleting packages on the
// server and looking a file up on a board. Each operation opens its own
// store connection (store directory 0 for the home directory, 2 for the
// boards) on the organisation address of the user's name and closes it
// before it returns, on every path.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exchange/exchange_engine.h"

// The board directory of a board: "$DESKTOP$#<board>#dwn".
std::string BoardDirectory(const std::string& board);

// Listing rows are cut to these lengths.
inline constexpr size_t kHomeNameMax = 255;
inline constexpr size_t kHomeSenderMax = 99;
inline constexpr size_t kHomeSubjectMax = 255;

// The id of a board's folder node (its tree id is kTreeBoards).
inline constexpr uint32_t kBoardNodeId = static_cast<uint32_t>(-10);

// What a listing shows besides the engine's window interface: the note
// strip, the list's column headers and columns, and the list once the
// listing ended (also after a failure).
class IHomeListingView {
 public:
  virtual ~IHomeListingView() = default;
  // lbNote's text.
  virtual void SetNote(const std::string& text) { (void)text; }
  virtual void ShowHeaders(bool visible) { (void)visible; }
  // The listing's columns: name, size, send date, and while headers are
  // read also sender and subject.
  virtual void AddListingColumns(bool read_head) { (void)read_head; }
  // The list shows the engine's HomeList rows; the columns it has carry
  // the tags 0, 1, 2 (3, 4 with headers) again.
  virtual void ListingEnded(bool read_head) { (void)read_head; }
};

// How a deletion on the server ended.
struct TServerDeletion {
  bool asked = false;        // the question was answered (Yes or No)
  std::string failure;       // the text it ended with, for the error box
  int code = 0;              // the code it ended with (logged)
};

class THomeDirectory {
 public:
  explicit THomeDirectory(TExchangeEngine& engine) : engine_(engine) {}

  // Lists the home directory (board false) or the board of that name into
  // the engine's HomeList, whose earlier rows the caller has freed. True
  // when the listing completed (also when it was stopped).
  bool LoadHomeCat(const std::string& folder_name, bool board, IHomeListingView& view);

  // Lists the boards below the "Доски объявлений" folder node as board
  // folders (once: nothing happens when the node has children already).
  // True when boards were listed.
  bool LoadDesktopFolders(TVectorTreeStruct* boards_node);

  // Deletes the packages of the selected rows (names in list order) on the
  // server, after the question; a board's packages on that board.
  // rebuild: called when the question was answered, before a failure is
  // shown.
  TServerDeletion DeleteFromServer(const std::vector<std::string>& names, bool board, const std::string& board_name,
                                   const std::function<void()>& rebuild);

  // True when the board holds a file of exactly that name. Failures are
  // shown or logged and give false.
  bool FindOnBoard(const std::string& board, const std::string& file_name);

 private:
  // The organisation address of the user's name; throws the text when
  // there is no name.
  std::string OrgAddress() const;
  TExchangeEngine& engine_;
};

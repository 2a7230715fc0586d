// What the message list shows, without the widgets: the column set of a
// message folder by its kind, the text of every cell, the row images and
// the colours and fonts of rows and cells. The list's model asks these for
// each visible row; nothing here keeps rows of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/home_list.h"
#include "foundation/main_window_helpers.h"
#include "foundation/vector_tree.h"

// One column of the list: its caption (Windows-1251), design width and tag.
struct TListColumn {
  std::string caption;
  int width = 0;
  int tag = 0;
};

// The column sets of a message folder; a folder matches one kind by its
// role or, when it was made below a system folder, by that folder's image.
enum class TListKind { None, Inbox, Prepared, Sent, DeletedErrors };

// Images the kinds are chosen by (with the tree ids of foundation/vector_tree.h).
inline constexpr int kImageInbox = 12, kImagePrepared = 13, kImageSent = 14, kImageDeleted = 15;

// The first kind the folder matches (None when it matches none).
TListKind ListKindOf(int treeid, int imgid);
// The columns of every kind the folder matches, in the order the kinds are
// tested (Inbox, Prepared, Sent, Deleted and Errors).
std::vector<TListColumn> ShowContColumns(int treeid, int imgid);
// The columns of a home-directory or board listing.
std::vector<TListColumn> HomeListColumns(bool read_head);
// The columns of a folder summary.
std::vector<TListColumn> SummaryColumns();

// "dd.mm.yy hh:nn:ss" of the local time; "00.00.00 00:00:00" when the time
// cannot be converted.
std::string DateToTextShort(int64_t time);
// "yyyy.mm.dd hh:nn:ss" of the local time; "0000.00.00 00:00:00" when the
// time cannot be converted.
std::string DateToText(int64_t time);
// A time cell: empty for a time below 1.
std::string TimeCell(int64_t time);

// The icon of a file by its extension (Tfrm_main::GetIconIndex): image
// indexes 0 to 13, 7 for any other extension or none.
int FileIconIndex(std::string_view file_name);
// The row image of a message by its read and replied/forwarded marks
// (14 to 19).
int MessageImage(const TRecord& record);
inline constexpr int kFirstMessageImage = 14;
inline constexpr int kImageCount = 20;

// Cell texts.
std::string RecipientsText(const TRecord& record);          // "[A][B]"
std::string ServerConfirmationText(uint32_t sign);          // from sign
std::string RecipientConfirmationText(const std::vector<int32_t>& confirmations);  // "EDE+", " --- "
std::string RequestStateText(const std::string& streq);     // streq or " --- "
// The size by the SizeView setting with the locale's decimal separator.
std::string ListSizeText(double size, int size_view);

// The texts of one row, indexed by column tag (the caption first).
std::vector<std::string> RecordCells(const TRecord& record, TListKind kind, int size_view);
std::vector<std::string> HomeRowCells(const THomeTbl& row, bool read_head, int size_view);
std::vector<std::string> SummaryCells(const TLVFolder& row);

// How a row or one of its cells is drawn.
struct TCellLook {
  bool bold = false;
  TColor text = clBlack;
  std::optional<TColor> background;  // none: the list's own
};
inline constexpr TColor kSignedRowColour = 11794120;  // light green of signed prepared messages
inline constexpr TColor kKeptColour = 32768;          // messages kept from archiving
inline constexpr TColor kCellRed = 255;
inline constexpr TColor kCellGreen = 32768;

// What the look depends on besides the row itself.
struct TLookContext {
  int treeid = 0;
  int imgid = 0;
  int treestate = 0;
  std::string_view folderName;  // the folder's tree text
};
// The look of a message row's cell (tag, or -1 for the row as a whole).
TCellLook RecordLook(const TRecord& record, const TLookContext& folder, int tag, const std::string& text);
// The look of a folder summary row: bold while it has unread messages.
TCellLook SummaryLook(const TLVFolder& row);

// "Всего [n] - Выбрано [m]".
std::string ListCountText(int items, int selected);

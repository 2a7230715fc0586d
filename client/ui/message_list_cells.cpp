/*
 * Maps a folder's role and image to column sets, and a message, a server listing row or a folder
 * summary to the strings, images and colours shown for it. Columns and cells are joined by
 * position: the tag of a column is the index of its text in the vector built for the same kind, so
 * KindColumns and RecordCells have to change together, as do HomeListColumns and HomeRowCells.
 * RecordLook reads the finished text of the confirmation cells, which ties its colours to the
 * wording made here.
 */
#include "ui/message_list_cells.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "foundation/dn_helpers.h"
#include "foundation/tree_rows.h"
#include "platform/clock.h"

namespace {

// The tags run from 0 in each set, in the order in which RecordCells writes the cells of that
// kind; a column put in the middle shifts the tags after it and with them the tag tests in
// RecordLook. The sets are static, so the returned reference stays valid, also the empty one for
// None.
const std::vector<TListColumn>& KindColumns(TListKind kind) {
  static const std::vector<TListColumn> inbox = {{"От кого", 150, 0},      {"Тема", 100, 1},
                                                 {"Размер", 100, 2},       {"Дата приема", 117, 3},
                                                 {"Дата отправки", 117, 4}, {"Референс", 150, 5}};
  static const std::vector<TListColumn> prepared = {{"Кому", 150, 0},
                                                    {"Тема", 100, 1},
                                                    {"Размер", 100, 2},
                                                    {"Дата создания", 117, 3},
                                                    {"Референс", 150, 4}};
  static const std::vector<TListColumn> sent = {{"Кому", 150, 0},
                                                {"Тема", 100, 1},
                                                {"Размер", 100, 2},
                                                {"Дата отправки", 117, 3},
                                                {"Подтверждение (сервер)", 150, 4},
                                                {"Подтверждение (получатель)", 150, 5},
                                                {"Состояние (запрос)", 100, 6},
                                                {"Референс", 150, 7}};
  static const std::vector<TListColumn> deleted = {{"От кого", 150, 0},       {"Кому", 150, 1},
                                                   {"Тема", 100, 2},          {"Размер", 100, 3},
                                                   {"Дата создания", 117, 4}, {"Дата приема", 117, 5},
                                                   {"Дата отправки", 117, 6}, {"Референс", 150, 7}};
  static const std::vector<TListColumn> none;
  switch (kind) {
    case TListKind::Inbox: return inbox;
    case TListKind::Prepared: return prepared;
    case TListKind::Sent: return sent;
    case TListKind::DeletedErrors: return deleted;
    case TListKind::None: break;
  }
  return none;
}

// Role and image are alternatives, so a folder can match two kinds: the Inbox role with image 13
// matches Inbox and Prepared. ListKindOf then takes Inbox, while ShowContColumns joins both sets,
// 6 + 5 = 11 columns.
bool Matches(TListKind kind, int treeid, int imgid) {
  switch (kind) {
    case TListKind::Inbox: return treeid == kTreeInbox || imgid == kImageInbox;
    case TListKind::Prepared: return treeid == kTreePrepared || imgid == kImagePrepared;
    case TListKind::Sent: return treeid == kTreeSent || imgid == kImageSent;
    case TListKind::DeletedErrors: return treeid == kTreeDeleted || treeid == kTreeErrors || imgid == kImageDeleted;
    case TListKind::None: break;
  }
  return false;
}

// The order is the priority the kinds have in ListKindOf. None is left out, as it matches no
// folder.
constexpr TListKind kKinds[] = {TListKind::Inbox, TListKind::Prepared, TListKind::Sent, TListKind::DeletedErrors};

std::string Decimal(long long n) { return std::to_string(n); }

std::string ShortName(const std::string& dn) { return DNShortName(dn); }

}  // namespace

TListKind ListKindOf(int treeid, int imgid) {
  for (TListKind kind : kKinds)
    if (Matches(kind, treeid, imgid)) return kind;
  return TListKind::None;
}

std::vector<TListColumn> ShowContColumns(int treeid, int imgid) {
  std::vector<TListColumn> columns;
  for (TListKind kind : kKinds)
    if (Matches(kind, treeid, imgid)) {
      const auto& add = KindColumns(kind);
      columns.insert(columns.end(), add.begin(), add.end());
    }
  return columns;
}

std::vector<TListColumn> HomeListColumns(bool read_head) {
  std::vector<TListColumn> columns = {{"Имя сообщения", 280, 0}, {"Размер", 80, 1}, {"Дата отправки", 100, 2}};
  if (read_head) {
    columns.push_back({"От кого", 150, 3});
    columns.push_back({"Тема", 180, 4});
  }
  return columns;
}

std::vector<TListColumn> SummaryColumns() { return {{"Папка", 150, 0}, {"Непрочитано", 80, 1}, {"Всего", 80, 2}}; }

std::string DateToTextShort(int64_t time) {
  std::tm tm{};
  if (!platform::local_time(time, tm)) return "00.00.00 00:00:00";
  char year[16];
  // At least four characters are written, so year[2] and year[3] exist: tm_year 109 gives 2009 and
  // the text shows 09.
  std::snprintf(year, sizeof year, "%04d", (tm.tm_year + 1900) % 10000);
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%c%c %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, year[2], year[3],
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string DateToText(int64_t time) {
  std::tm tm{};
  if (!platform::local_time(time, tm)) return "0000.00.00 00:00:00";
  char text[64];
  std::snprintf(text, sizeof text, "%4d.%02d.%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Zero and negative times count as not set. DateToTextShort has no such test and shows 0 as the
// start of 1970, so the two are not interchangeable.
std::string TimeCell(int64_t time) { return time < 1 ? std::string() : DateToTextShort(time); }

int FileIconIndex(std::string_view file_name) {
  static const struct {
    const char* ext;
    int image;
  } kIcons[] = {{".HML", 0},  {".HTML", 0}, {".HTM", 0},  {".EXE", 1},  {".BAT", 1},  {".HLP", 2},  {".CHM", 2},
                {".PDF", 3},  {".RAR", 4},  {".ZIP", 4},  {".REG", 5},  {".TXT", 6},  {".XLS", 8},  {".DOC", 9},
                {".RTF", 9},  {".BMP", 10}, {".JPG", 10}, {".GIF", 10}, {".MP3", 10}, {".AVI", 10}, {".H", 11},
                {".HPP", 11}, {".C", 12},   {".CPP", 12}, {".CMS", 13}, {".CFM", 13}};
  // Only the part from the last dot counts, compared in upper case and with the dot: report.Pdf
  // gives .PDF and image 3, archive.tar.gz gives .GZ, which is not in the table, and image 7.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return 7;
  const std::string ext = tree_rows::UpperAnsi(std::string(file_name.substr(dot)));
  for (const auto& icon : kIcons)
    if (ext == icon.ext) return icon.image;
  return 7;
}

int MessageImage(const TRecord& record) {
  // This is the image of a read message; the unread one lies just before it. With af 1 a read
  // message gets 17 and an unread one 16; an af other than 1 or 2 counts as unmarked, 15 or 14.
  const int mark = record.af == 1 ? 17 : record.af == 2 ? 19 : 15;
  return record.read ? mark : mark - 1;
}

// The sender's own entry is passed over, so a message whose only recipient is the sender gives an
// empty text. Names are put in upper case: Alpha and Echo become [ALPHA][ECHO].
std::string RecipientsText(const TRecord& record) {
  std::string text;
  const tree_rows::TSenderRows sender(record.sender);
  for (const std::string& dn : record.recipients)
    if (!sender.IsSender(dn)) text += "[" + tree_rows::UpperAnsi(ShortName(dn)) + "]";
  return text;
}

std::string ServerConfirmationText(uint32_t sign) {
  switch (sign) {
    case 0: return "Доставлено";
    case 1: return "Доставлено с ошибкой";
    case 2: return "Ошибка отправки";
    default: return "Не определено(" + Decimal(sign) + ")";
  }
}

std::string RecipientConfirmationText(const std::vector<int32_t>& confirmations) {
  if (confirmations.empty()) return " --- ";
  std::string text;
  // Values other than 1 and 2 become a plus, 0 and large numbers alike: 1, 2, 1700000000, 0 gives
  // ED++. RecordLook searches the result for E and the plus.
  for (int32_t value : confirmations) text += value == 1 ? 'E' : value == 2 ? 'D' : '+';
  return text;
}

std::string RequestStateText(const std::string& streq) { return streq.empty() ? " --- " : streq; }

std::string ListSizeText(double size, int size_view) {
  return AttachmentSizeText(size, size_view, LocaleDecimalPoint());
}

std::vector<std::string> RecordCells(const TRecord& record, TListKind kind, int size_view) {
  const std::string size = ListSizeText(record.size, size_view);
  const std::string reference = record.referens.substr(0, TRecord::kReferensMax);
  switch (kind) {
    case TListKind::Inbox:
      return {ShortName(record.sender), record.subject,          size, TimeCell(record.daterecv),
              TimeCell(record.datesend), reference};
    case TListKind::Prepared:
      // The creation time is always written, also when it is 0.
      return {RecipientsText(record), record.subject, size, DateToTextShort(record.datecreate), reference};
    case TListKind::Sent:
      return {RecipientsText(record),
              record.subject,
              size,
              TimeCell(record.datesend),
              ServerConfirmationText(record.sign),
              RecipientConfirmationText(record.confirmations),
              RequestStateText(record.statusQuery),
              reference};
    case TListKind::DeletedErrors:
      // The sender is put in upper case here, unlike in the Inbox cells.
      return {tree_rows::UpperAnsi(ShortName(record.sender)),
              RecipientsText(record),
              record.subject,
              size,
              TimeCell(record.datecreate),
              TimeCell(record.daterecv),
              TimeCell(record.datesend),
              reference};
    case TListKind::None: break;
  }
  return {};
}

std::vector<std::string> HomeRowCells(const THomeTbl& row, bool read_head, int size_view) {
  std::vector<std::string> cells = {row.name, ListSizeText(row.size, size_view), DateToTextShort(row.sendDate)};
  if (read_head) {
    cells.push_back(row.sender);
    cells.push_back(row.subject);
  }
  return cells;
}

std::vector<std::string> SummaryCells(const TLVFolder& row) {
  return {row.name, Decimal(row.unread), Decimal(row.total)};
}

// The look is built in layers: the row's bold and colour first, then the confirmation cells of a
// sent folder over them. With tag -1 the second layer is passed over and the row's own look is
// returned.
TCellLook RecordLook(const TRecord& record, const TLookContext& folder, int tag, const std::string& text) {
  TCellLook look;
  // Rows of these folders leave with the default look before the record is examined, so even an
  // unread record is not bold there.
  if (folder.treeid == kTreeHome || folder.treeid == kTreeBoards || folder.treestate == 1) return look;
  // The test is on the folder's name, not its role, so a folder of the Prepared role with another
  // name gets no background.
  if (folder.folderName == "Подготовленные" && record.hasSignature) look.background = kSignedRowColour;
  look.bold = record.read == 0;
  look.text = record.narch != 0 ? kKeptColour : clBlack;
  if (tag >= 0 && (folder.treeid == kTreeSent || folder.imgid == kImageSent)) {
    if (tag == 4) {
      look.bold = true;
      // The part without its first letter is found in both error texts, whatever the case of that
      // letter: Ошибка and ошибкой. Other texts are green, also the one for an unknown sign.
      look.text = text.find("шибк") != std::string::npos ? kCellRed : kCellGreen;
    } else if (tag == 5) {
      // An E outweighs a plus, so D+E is red. With neither, as in DD or the dashes, the cell keeps
      // the look of its row.
      if (text.find('E') != std::string::npos) {
        look.bold = true;
        look.text = kCellRed;
      } else if (text.find('+') != std::string::npos) {
        look.bold = true;
        look.text = kCellGreen;
      }
    }
  }
  return look;
}

TCellLook SummaryLook(const TLVFolder& row) {
  TCellLook look;
  look.bold = row.unread > 0;
  return look;
}

std::string ListCountText(int items, int selected) {
  return "Всего [" + Decimal(items) + "] - Выбрано [" + Decimal(selected) + "]";
}

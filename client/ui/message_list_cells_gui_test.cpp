/*
 * Checks the column sets, cell texts, images and looks as plain function results, without a
 * window. Several tests run a table of inputs and expected values and print the input, so that a
 * failing row can be found. Tests that expect a local time set TZ first and reload the time zone
 * after it.
 */
#include "ui/message_list_cells.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "foundation/testing/comma_locale.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// Besides collecting the captions it checks that each tag equals the column's position, since the
// row functions return their cells by tag. A mismatch fails the test but the collecting goes on,
// as EXPECT does not return.
std::vector<std::string> Captions(const std::vector<TListColumn>& columns) {
  std::vector<std::string> out;
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].tag, static_cast<int>(i)) << "columns are made in the order of their tags";
    out.push_back(columns[i].caption);
  }
  return out;
}

TEST(MessageListCells, ColumnSetsFollowTheFolderRoleOrItsImage) {
  using V = std::vector<std::string>;
  const V inbox = {"От кого", "Тема", "Размер", "Дата приема", "Дата отправки", "Референс"};
  const V sent = {"Кому", "Тема", "Размер", "Дата отправки", "Подтверждение (сервер)",
                  "Подтверждение (получатель)", "Состояние (запрос)", "Референс"};
  const V deleted = {"От кого", "Кому", "Тема", "Размер", "Дата создания", "Дата приема", "Дата отправки", "Референс"};
  // Role 8 stands here with two images: with 12 the folder is an Inbox, with 1 it has no kind, so
  // the image alone decides there.
  struct Case {
    int treeid, imgid;
    TListKind kind;
    V captions;
  } cases[] = {
      {1, 12, TListKind::Inbox, inbox},
      {8, 12, TListKind::Inbox, inbox},  // a folder made below Inbox carries its image
      {2, 13, TListKind::Prepared, {"Кому", "Тема", "Размер", "Дата создания", "Референс"}},
      {3, 14, TListKind::Sent, sent},
      {4, 15, TListKind::DeletedErrors, deleted},
      {10, 15, TListKind::DeletedErrors, deleted},
      {8, 1, TListKind::None, {}},
      {6, 1, TListKind::None, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListKindOf(c.treeid, c.imgid), c.kind) << c.treeid << "/" << c.imgid;
    EXPECT_EQ(Captions(ShowContColumns(c.treeid, c.imgid)), c.captions) << c.treeid << "/" << c.imgid;
  }
  EXPECT_EQ(ShowContColumns(3, 14)[4].width, 150);
  EXPECT_EQ(ShowContColumns(1, 12)[3].width, 117);
  EXPECT_EQ(Captions(HomeListColumns(false)), (V{"Имя сообщения", "Размер", "Дата отправки"}));
  EXPECT_EQ(Captions(HomeListColumns(true)).size(), 5u);
  EXPECT_EQ(Captions(SummaryColumns()), (V{"Папка", "Непрочитано", "Всего"}));
}

TEST(MessageListCells, ShortDateIsTheLocalWallClockUnderEveryZone) {
  // The same wall clock time is a different number of seconds in each zone and has to come back as
  // the same text. Some of the zones have half-hour and three-quarter-hour offsets.
  for (const char* zone : {"UTC", "Asia/Almaty", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"}) {
    testing_support::ScopedEnv tz("TZ", zone);
    platform::reload_time_zone();
    std::tm tm{};
    // Years count from 1900 and months from 0, so 109 and 2 are March 2009; tm_isdst -1 leaves it
    // to mktime to find out whether summer time holds.
    tm.tm_year = 109;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_isdst = -1;
    const int64_t t = std::mktime(&tm);
    EXPECT_EQ(DateToTextShort(t), "05.03.09 14:07:00") << zone;
    EXPECT_EQ(TimeCell(t), "05.03.09 14:07:00") << zone;
    // The long form is the same wall clock: 22:00 never becomes 25:00.
    EXPECT_EQ(DateToText(t), "2009.03.05 14:07:00") << zone;
    // Eight hours less seven minutes after 14:07 is 22:00 on the same day; none of the zones
    // changes its clock in between.
    EXPECT_EQ(DateToText(t + 8 * 3600 - 7 * 60), "2009.03.05 22:00:00") << zone;
  }
  platform::reload_time_zone();
  EXPECT_EQ(TimeCell(0), "");
  EXPECT_EQ(TimeCell(-5), "");
  // The year of this time does not fit the int of tm_year, so there is no date to show and the
  // fixed text is expected.
  EXPECT_EQ(DateToTextShort(INT64_MAX), "00.00.00 00:00:00");
  EXPECT_EQ(DateToText(INT64_MAX), "0000.00.00 00:00:00");
}

// The last dot decides and case does not: archive.tar.gz is looked up as .GZ, dir.d/file as
// .D/FILE and the name ending in a dot as a lone dot. None of these is in the table, so they give
// 7.
TEST(MessageListCells, IconsByExtension) {
  struct Case {
    const char* name;
    int icon;
  } cases[] = {{"report.Pdf", 3},  {"archive.tar.gz", 7}, {"README", 7},   {"page.htm", 0}, {"a.HTML", 0},
               {"run.bat", 1},     {"x.chm", 2},          {"pack.zip", 4}, {"k.reg", 5},    {"t.txt", 6},
               {"b.xls", 8},       {"w.rtf", 9},          {"p.jpg", 10},   {"h.hpp", 11},   {"m.c", 12},
               {"q.cms", 13},      {"dir.d/file", 7},     {"", 7},         {"trailing.", 7}};
  for (const Case& c : cases) EXPECT_EQ(FileIconIndex(c.name), c.icon) << c.name;
}

// An af of 7 is treated as no mark, giving 15 when read. Each unread image is one below the read
// image with the same af, as 16 is to 17.
TEST(MessageListCells, RowImagesFromReadAndReplyMarks) {
  struct Case {
    uint32_t read;
    int32_t af;
    int image;
  } cases[] = {{1, 1, 17}, {1, 2, 19}, {1, 0, 15}, {1, 7, 15}, {0, 1, 16}, {0, 2, 18}, {0, 0, 14}};
  for (const Case& c : cases) {
    TRecord r;
    r.read = c.read;
    r.af = c.af;
    EXPECT_EQ(MessageImage(r), c.image) << c.read << " " << c.af;
  }
}

TEST(MessageListCells, ConfirmationAndStateTexts) {
  EXPECT_EQ(ServerConfirmationText(0), "Доставлено");
  EXPECT_EQ(ServerConfirmationText(1), "Доставлено с ошибкой");
  EXPECT_EQ(ServerConfirmationText(2), "Ошибка отправки");
  EXPECT_EQ(ServerConfirmationText(5), "Не определено(5)");
  EXPECT_EQ(ServerConfirmationText(4294967295u), "Не определено(4294967295)");
  EXPECT_EQ(RecipientConfirmationText({}), " --- ");
  // Only 1 and 2 have letters; the large number and the 0 both count as a plus.
  EXPECT_EQ(RecipientConfirmationText({1, 2, 1700000000, 0}), "ED++");
  EXPECT_EQ(RequestStateText(""), " --- ");
  EXPECT_EQ(RequestStateText("Доставлено"), "Доставлено");
}

TEST(MessageListCells, RowsOfEveryKind) {
  testing_support::ScopedEnv tz("TZ", "UTC");
  platform::reload_time_zone();
  TRecord r;
  r.sender = "C=KZ;O=Org;CN=Petrov";
  // The sender's own entry of the envelope (kept by older registrations)
  // is no recipient.
  r.recipients = {"C=KZ;O=ORG;CN=PETROV", "C=KZ;O=ORG;CN=IVANOV", "C=KZ;O=ORG;CN=Сидоров"};
  r.subject = "Отчет";
  r.size = 1536;
  r.daterecv = 1236262020;  // 2009-03-05 14:07 UTC
  // Both unset times are 0, yet they show differently: an empty send time in the Inbox cells,
  // 01.01.70 00:00:00 as the creation time in the Prepared ones.
  r.datesend = 0;
  r.datecreate = 0;
  r.referens = std::string(32, 'A') + "tail";
  r.sign = 5;
  const std::string when = "05.03.09 14:07:00";
  EXPECT_EQ(RecordCells(r, TListKind::Inbox, 0),
            (std::vector<std::string>{"Petrov", "Отчет", "1536 б", when, "", std::string(32, 'A')}));
  EXPECT_EQ(RecordCells(r, TListKind::Prepared, 0)[0], "[IVANOV][СИДОРОВ]");
  // The creation time of a prepared message is always written.
  EXPECT_EQ(RecordCells(r, TListKind::Prepared, 0)[3], "01.01.70 00:00:00");
  // Size view 2 gives megabytes, and 1536 bytes round to 0. Without confirmations and request
  // state both cells hold the dashes.
  EXPECT_EQ(RecordCells(r, TListKind::Sent, 2),
            (std::vector<std::string>{"[IVANOV][СИДОРОВ]", "Отчет", "0 Мб", "", "Не определено(5)", " --- ", " --- ",
                                      std::string(32, 'A')}));
  const auto deleted = RecordCells(r, TListKind::DeletedErrors, 0);
  ASSERT_EQ(deleted.size(), 8u);
  EXPECT_EQ(deleted[0], "PETROV");
  EXPECT_EQ(deleted[4], "");
  EXPECT_EQ(deleted[5], when);
  EXPECT_TRUE(RecordCells(r, TListKind::None, 0).empty());

  THomeTbl h{"file.cms", 100, "PETROV", "Тема", 1236262020};
  EXPECT_EQ(HomeRowCells(h, false, 2), (std::vector<std::string>{"file.cms", "0 Мб", when}));
  EXPECT_EQ(HomeRowCells(h, true, 0), (std::vector<std::string>{"file.cms", "100 б", when, "PETROV", "Тема"}));
  h.sendDate = 0;
  EXPECT_EQ(HomeRowCells(h, false, 0)[2], "01.01.70 00:00:00");
  TLVFolder f;
  f.name = "Входящие";
  f.unread = 3;
  f.total = 12;
  EXPECT_EQ(SummaryCells(f), (std::vector<std::string>{"Входящие", "3", "12"}));
  EXPECT_EQ(ListCountText(12, 3), "Всего [12] - Выбрано [3]");
  platform::reload_time_zone();
}

// In kilobytes 1536 / 1024 is 1,5 and 1234567 / 1024 is 1205,63 after rounding to two places; 100
// bytes in megabytes round to 0.
TEST_F(CommaLocale, SizesUseTheLocaleSeparator) {
  EXPECT_EQ(ListSizeText(1536, 1), "1,5 Кб");
  EXPECT_EQ(ListSizeText(100, 2), "0 Мб");
  EXPECT_EQ(ListSizeText(1536, 0), "1536 б");
  EXPECT_EQ(ListSizeText(1234567, 1), "1205,63 Кб");  // no thousands separator
}

TEST(MessageListCells, LooksOfRowsAndCells) {
  TRecord r;
  r.read = 1;
  const TLookContext inbox{1, 12, 0, "Входящие"};
  const TLookContext sent{3, 14, 0, "Отправленные"};
  const TLookContext prepared{2, 13, 0, "Подготовленные"};
  const TLookContext home{5, 1, 1, "Домашний каталог на сервере"};

  TCellLook look = RecordLook(r, inbox, -1, "");
  EXPECT_FALSE(look.bold);
  EXPECT_EQ(look.text, clBlack);
  EXPECT_FALSE(look.background);
  // Unread and kept are independent: one gives the bold font, the other the colour, and both show
  // on the same row.
  r.read = 0;
  r.narch = 1;
  look = RecordLook(r, inbox, 2, "");
  EXPECT_TRUE(look.bold);
  EXPECT_EQ(look.text, kKeptColour);

  // A fresh record drops the unread and kept marks set above, which would otherwise show in the
  // looks checked below.
  r = TRecord{};
  r.read = 1;
  r.hasSignature = 1;
  EXPECT_EQ(RecordLook(r, prepared, -1, "").background, kSignedRowColour);
  EXPECT_EQ(RecordLook(r, prepared, 3, "").background, kSignedRowColour);
  EXPECT_FALSE(RecordLook(r, inbox, -1, "").background);  // only in "Подготовленные"
  // A folder named otherwise with the Prepared role is not coloured.
  EXPECT_FALSE(RecordLook(r, TLookContext{2, 13, 0, "Мои"}, -1, "").background);
  r.hasSignature = 0;
  EXPECT_FALSE(RecordLook(r, prepared, -1, "").background);

  // Each text is checked with the tag it stands under, as only tags 4 and 5 are coloured: Ошибка
  // under tag 1 stays black. The record is read, so bold can come only from the cell.
  struct Cell {
    int tag;
    const char* text;
    bool bold;
    TColor colour;
  } cells[] = {
      {4, "Доставлено", true, kCellGreen},     {4, "Ошибка отправки", true, kCellRed},
      {4, "Доставлено с ошибкой", true, kCellRed}, {4, "Не определено(5)", true, kCellGreen},
      {5, "D+E", true, kCellRed},              {5, "D+", true, kCellGreen},
      {5, " --- ", false, clBlack},            {5, "DD", false, clBlack},
      {1, "Ошибка", false, clBlack},
  };
  for (const Cell& c : cells) {
    look = RecordLook(r, sent, c.tag, c.text);
    EXPECT_EQ(look.bold, c.bold) << c.tag << " " << c.text;
    EXPECT_EQ(look.text, c.colour) << c.tag << " " << c.text;
  }
  // Other folders and the listings keep their cells as they are.
  EXPECT_FALSE(RecordLook(r, inbox, 4, "Ошибка отправки").bold);
  r.read = 0;
  EXPECT_FALSE(RecordLook(r, home, -1, "").bold);

  TLVFolder f;
  EXPECT_FALSE(SummaryLook(f).bold);
  f.unread = 1;
  EXPECT_TRUE(SummaryLook(f).bold);
}

}  // namespace

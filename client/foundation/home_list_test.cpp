/*
 * Checks the size texts, the sort and the swap of listing rows without a window. A fake column set
 * supplies the tags and captions that choose the sort key, and the resulting order is read back as
 * one string of row names. Several sorts run on the same list, so a step may start from the order
 * the one before it left.
 */
#include "foundation/home_list.h"

#include <gtest/gtest.h>

#include <numeric>

#include "foundation/testing/tree_fakes.h"

using namespace tree_fakes;

namespace {

// 1152 bytes are 1.125 kilobytes, a half that goes down to the even 1,12; 1408 bytes are 1.375 and
// go up to the even 1,38.
TEST(AttachmentSizeText, ByViewRoundingHalfToEven) {
  struct Case {
    double size;
    int view;
    const char* text;
  } cases[] = {
      {1536, 0, "1536 б"},      {1536, 1, "1,5 Кб"},     {1536, 2, "0 Мб"},     {1536.9, 0, "1536 б"},
      {1024, 1, "1 Кб"},        {1152, 1, "1,12 Кб"},    {1408, 1, "1,38 Кб"},  {1034, 1, "1,01 Кб"},
      {0, 1, "0 Кб"},           {5, 1, "0 Кб"},          {1048576 * 2.5, 2, "2,5 Мб"},
      {1048576 * 3.005, 2, "3 Мб"},  // 3.00499... after truncation to bytes
      {4294967296.0 * 1024, 1, "4294967296 Кб"}, {-5.5, 0, "-5 б"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AttachmentSizeText(c.size, c.view, ','), c.text);
  }
  EXPECT_EQ(AttachmentSizeText(1536, 1, '.'), "1.5 Кб");
}

TEST(SortMessageList, KeysDirectionsAndLimits) {
  FakeColumns columns;
  columns.columns = {{"Имя сообщения", 100, 1}, {"От кого", 100, 2}, {"Тема", 100, 3},
                     {"Размер", 100, 4},        {"Дата отправки", 100, 5}, {"Кому", 100, 6}};
  auto make = [](std::vector<THomeTbl> rows) {
    THomeList list;
    for (auto& r : rows) list.push_back(std::make_unique<THomeTbl>(r));
    return list;
  };
  // Every slot is dereferenced, so this also requires that a sort leaves no row empty.
  auto names = [](const THomeList& list) {
    std::string s;
    for (const auto& r : list) s += r->name + " ";
    return s;
  };

  // With one row first equals last, and the sort returns before it looks up a column.
  THomeList one = make({{"a", 1, "", "", 0}});
  SortMessageList(one, columns, 1, 1, 0, 0);
  EXPECT_EQ(names(one), "a ");

  // Names case-insensitive, Cyrillic included; a second click reverses.
  THomeList list = make({{"бета", 0, "", "", 0}, {"Альфа", 0, "", "", 0}, {"Б", 0, "", "", 0}, {"z", 0, "", "", 0}});
  // The one-letter name is a prefix of the one after it and so sorts first; z precedes all
  // Cyrillic names.
  SortMessageList(list, columns, 0, 1, 0, 3);
  EXPECT_EQ(names(list), "z Альфа Б бета ");
  SortMessageList(list, columns, 1, 1, 0, 3);
  EXPECT_EQ(names(list), "бета Б Альфа z ");

  // Sizes and dates at the 32-bit limits: a difference would overflow.
  list = make({{"max", INT32_MAX, "", "", INT32_MIN},
               {"min", INT32_MIN, "", "", INT32_MAX},
               {"zero", 0, "", "", 0},
               {"neg", -1, "", "", 1}});
  SortMessageList(list, columns, 0, 4, 0, 3);
  EXPECT_EQ(names(list), "min neg zero max ");
  SortMessageList(list, columns, 1, 5, 0, 3);
  EXPECT_EQ(names(list), "min neg zero max ");

  // Senders by the short name, upper-cased.
  list = make({{"1", 0, "C=KZ;O=org;CN=zeta", "", 0}, {"2", 0, "C=KZ;O=org;CN=Alpha", "", 0}, {"3", 0, "C=KZ;O=org;CN=bank.beta", "", 0}});
  // The senders share their C and O parts, so the order 2 3 1 must come from CN.
  SortMessageList(list, columns, 0, 2, 0, 2);
  EXPECT_EQ(names(list), "2 3 1 ");

  // Only first..last move; an unknown column keeps the rows as equals;
  // bounds outside the list are cut.
  list = make({{"d", 0, "", "s3", 0}, {"c", 0, "", "s2", 0}, {"b", 0, "", "s1", 0}, {"a", 0, "", "s0", 0}});
  // Rows 1 and 2 hold s2 and s1 and change places; the outer rows stay although s3 and s0 are out
  // of order.
  SortMessageList(list, columns, 0, 3, 1, 2);
  EXPECT_EQ(names(list), "d b c a ");
  SortMessageList(list, columns, 0, 6, 0, 3);
  SortMessageList(list, columns, 0, 1, -5, 99);
  EXPECT_EQ(names(list), "a b c d ");

  // Only this call changes the list; the next two have equal indexes and an index past the end.
  SwapListRecords(list, 0, 3);
  SwapListRecords(list, 1, 1);
  SwapListRecords(list, 1, 7);
  EXPECT_EQ(names(list), "d b c a ");
}

TEST(SortMessageList, HundredThousandSortedRows) {
  FakeColumns columns;
  columns.columns = {{"Размер", 100, 4}, {"Имя сообщения", 100, 1}};
  constexpr int kRows = 100000;
  THomeList list;
  for (int i = 0; i < kRows; ++i) list.push_back(std::make_unique<THomeTbl>(THomeTbl{"same", i, "", "", 0}));
  // Sorted, reversed, and all equal: none of them recurses as deep as the list.
  SortMessageList(list, columns, 0, 4, 0, kRows - 1);
  SortMessageList(list, columns, 1, 4, 0, kRows - 1);
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(list[static_cast<size_t>(i)]->size, kRows - 1 - i);
  // All keys are equal here, so only the row count can be checked, not the order.
  SortMessageList(list, columns, 0, 1, 0, kRows - 1);
  EXPECT_EQ(list.size(), static_cast<size_t>(kRows));
  SortMessageList(list, columns, 0, 4, 0, kRows - 1);
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(list[static_cast<size_t>(i)]->size, i);
}

}  // namespace

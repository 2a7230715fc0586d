/*
 * Captures what LogMemoryState writes for the root volume, then checks the number, order and
 * opening words of the lines and reads the figures back from the volume line. The expected list
 * assumes that the process figures can be read, since the error line would make twelve records
 * instead of thirteen.
 */
#include "foundation/memory_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/testing/logger_testing.h"
#include "platform/cp1251.h"

using logger_testing::CapturingLogger;
using logger_testing::FixedLogWorld;

namespace {

TEST(LogMemoryState, WritesItsLinesInOrder) {
  FixedLogWorld world;
  CapturingLogger log;
  LogMemoryState("/");
  const auto v = log.views();
  const char* const starts[] = {
      ">>>>>     Память занимаемая процессом WorkingSetSize ",
      ">>>>>     Память занимаемая процессом PagefileUsage ",
      ">>>>>     Путь /",
      ">>>>>     Доступно ",
      ">>>>>     Размер блока данных 64",
      ">>>>>     Память использована на ",
      ">>>>>     Всего физ. ОП ",
      ">>>>>     Доступно физ. ОП ",
      ">>>>>     Всего файл подкачки ",
      ">>>>>     Доступно файл подкачки ",
      ">>>>>     Всего виртуальная ",
      ">>>>>     Доступно виртуальная ",
      ">>>>>     Доступно расш. виртуальная ",
  };
  // A wrong count ends the test here, so the fixed indexes 3 and 5 below stay in range.
  ASSERT_EQ(v.size(), std::size(starts));
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].level, 'I');
    // The prefix "2026-12-16 " is 11 characters long.
    const std::string text(v[i].text.substr(11));  // after the date
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind(starts[i], 0), 0u) << i << ": " << platform::cp1251_to_utf8(text);
  }
  const std::string load(v[5].text);
  EXPECT_EQ(load.back(), '%');
  EXPECT_EQ(std::count(load.begin(), load.end(), '%'), 1);  // one per-cent sign, after the figure
  // The volume line carries two figures, the free bytes of a real volume first.
  double free_kb = 0, total_kb = 0;
  const std::string volume(v[3].text.substr(11));
  const std::string figures = volume.substr(std::string(">>>>>     Доступно ").size());
  ASSERT_EQ(std::sscanf(figures.c_str(), "%lf", &free_kb), 1);
  ASSERT_NE(figures.find(" из "), std::string::npos);
  // The 4 skips the separator, two spaces and two letters at one byte each in Windows-1251.
  ASSERT_EQ(std::sscanf(figures.c_str() + figures.find(" из ") + 4, "%lf", &total_kb), 1);
  EXPECT_GT(total_kb, 0);
  EXPECT_LE(free_kb, total_kb);
}

}  // namespace

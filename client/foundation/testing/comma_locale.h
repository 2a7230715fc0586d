// A decimal-comma locale built from the system's locale sources at test
// time (the machine may have none installed), in force for LC_NUMERIC while
// a test of this fixture runs.
#pragma once
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/test_support.h"

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path out = dir_.path() / "ru_RU.UTF-8";
    const std::string cmd = "localedef -i ru_RU -f UTF-8 '" + out.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef (package locales) is needed";
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"), nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
  }
  testing_support::TempDir dir_;
};

/*
 * Checks HVersion against a library of the build that has a version note and against paths that
 * have none.
 */
#include "foundation/hversion.h"

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace {

TEST(HVersion, ReadsTheVersionNoteOfOurBinaries) {
  // The library module carries the build's note like every binary of ours.
  HVersion v(testing_support::app_dir() / "lib" / "libquenby.so");
  ASSERT_FALSE(v.Failed());
  EXPECT_TRUE(v.FileVersion().starts_with("5.0.")) << v.FileVersion();
  // find gives 0 only when the description starts with this text; npos, for a real description,
  // passes.
  EXPECT_NE(v.FileDescription().find("Not available"), 0u);
  EXPECT_EQ(v.Comments(), "Not available: Comments");
  EXPECT_EQ(v.CompanyName(), "Not available: CompanyName");
  EXPECT_EQ(v.LegalCopyright(), "Not available: LegalCopyright");
  EXPECT_EQ(v.OriginalFilename(), "libquenby.so");
}

TEST(HVersion, FilesWithoutANoteAnswerTheFailureText) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "plain.txt", "no version here");
  // A text file, a missing path and a directory must all end in Failed() without an exception.
  for (const auto& file : {dir / "plain.txt", dir / "missing", dir.path()}) {
    HVersion v(file);
    EXPECT_TRUE(v.Failed());
    EXPECT_EQ(v.FileVersion(), "No version info available");
    EXPECT_EQ(v.Comments(), "No version info available");
  }
}

}  // namespace

// The receive run's intake records: what a stopped run leaves is read back
// as it was last written, never half of a record.
#include "exchange/receive_intake.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using receive_intake::Entry;
using receive_intake::Stage;

class ReceiveIntake : public ::testing::Test {
 protected:
  std::string work() const { return platform::program_folder(dir_.path()); }
  fs::path folder() const { return dir_.path() / "data" / "files" / "intake"; }
  testing_support::TempDir dir_;
};

TEST_F(ReceiveIntake, RecordsAdvanceAndAreCleared) {
  ASSERT_TRUE(receive_intake::Mark(work(), {"b.cms", Stage::kCopying, 1797000000u, 0}));
  ASSERT_TRUE(receive_intake::Mark(work(), {"a.cms", Stage::kCopying, 5, 0}));
  ASSERT_TRUE(receive_intake::Mark(work(), {"a.cms", Stage::kRegistered, 5, 42, true}));
  auto list = receive_intake::List(work());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a.cms");
  EXPECT_EQ(list[0].stage, Stage::kRegistered);
  EXPECT_EQ(list[0].id, 42u);
  EXPECT_TRUE(list[0].failed);
  EXPECT_FALSE(list[1].failed);
  EXPECT_EQ(list[1].stage, Stage::kCopying);
  EXPECT_EQ(list[1].time, 1797000000u);
  receive_intake::Clear(work(), "a.cms");
  receive_intake::Clear(work(), "b.cms");
  EXPECT_TRUE(receive_intake::List(work()).empty());
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(ReceiveIntake, TornAndForeignRecordsAreLeftOut) {
  ASSERT_TRUE(receive_intake::Mark(work(), {"p.cms", Stage::kReceipted, 7, 0}));
  // A record cut short while it was written: the one before it stands.
  testing_support::write_file(folder() / "p.cms.$$part", "registe");
  // Not records of the run.
  testing_support::write_file(folder() / "q.cms", "registered x 1 0\n");
  testing_support::write_file(folder() / "t.cms", "registered 1 1\n");
  testing_support::write_file(folder() / "r.cms", "");
  testing_support::write_file(folder() / "s.cms", "shipped 1 1\n");
  const auto list = receive_intake::List(work());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "p.cms");
  EXPECT_EQ(list[0].stage, Stage::kReceipted);
  EXPECT_FALSE(fs::exists(folder() / "p.cms.$$part"));
  // A name that is not one path component is never written.
  for (const char* name : {"../x", "a\\b", "", "..", "c:d"})
    EXPECT_FALSE(receive_intake::Mark(work(), {name, Stage::kCopying, 0, 0})) << name;
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "files" / "x"));
}

}  // namespace

/*
 * Checks how TPReg keeps request records under the client's name in the registry, and how it keeps
 * its short lists of recent values. The tests go in through SaveRequest, FindRequest,
 * DeleteRequest and AddRecent, then look at both the returned data and the stored keys.
 * FindRequest takes one record as question and answer: the field that is filled picks the search,
 * and a match fills in the others. LastClientDN has to be set before these calls, because the path
 * of the records is built from it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/settings_keys.h"
#include "foundation/settings.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

namespace {

const std::string kKey = common::kSettingsKey;

ReqRecord Record(const char* id, const char* ref, int type, int state) {
  ReqRecord r{};
  std::strcpy(r.ReqID, id);
  std::strcpy(r.ReqRef, ref);
  // The whole buffer is filled, not just the part that is stored, so a reader can tell the saved
  // bytes from those left at zero after a search.
  std::memset(r.ReqSerial, 0x5A, sizeof r.ReqSerial);
  r.ReqType = type;
  r.ReqState = state;
  r.ReqErrCode = 7;
  r.ReqErrType = 2;
  return r;
}

class RequestRecords : public ::testing::Test {
 protected:
  testing_support::ScopedRegistry reg_;
  TPReg settings_;
  // The parts stand in reverse order on purpose: DnKey() expects C, O, CN without the closing
  // semicolon, so a name used as it stands would miss the key.
  void SetUp() override { settings_.LastClientDN = "CN=User;O=Org;C=KZ;"; }
  std::string DnKey() const { return kKey + "Request\\C=KZ;O=Org;CN=User\\"; }
};

TEST_F(RequestRecords, SavedRecordsAreFoundByIdReferenceAndPendingType) {
  settings_.SaveRequest(Record("T-1", "REF1", 1, 1));
  // State 0 makes this record not pending, which the search by type 2 further down relies on.
  settings_.SaveRequest(Record("T-2", "REF2", 2, 0));
  // Kept under the name in canonical order and the id.
  ASSERT_TRUE(Registry::key_exists(Hive::CurrentUser, DnKey() + "T-1"));
  auto serial = Registry::get(Hive::CurrentUser, DnKey() + "T-1", "ReqSerial");
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->data, std::string(32, 0x5A));
  EXPECT_EQ(Registry::get_dword(Hive::CurrentUser, DnKey() + "T-1", "ReqErrCode"), 7u);

  ReqRecord by_id{};
  std::strcpy(by_id.ReqID, "T-2");
  settings_.FindRequest(by_id);
  EXPECT_STREQ(by_id.ReqRef, "REF2");
  EXPECT_EQ(by_id.ReqType, 2);
  EXPECT_EQ(by_id.ReqErrType, 2);
  EXPECT_EQ(by_id.ReqSerial[31], 0x5A);
  EXPECT_EQ(by_id.ReqSerial[32], 0);  // only 32 bytes are stored

  ReqRecord by_ref{};
  std::strcpy(by_ref.ReqRef, "REF1");
  settings_.FindRequest(by_ref);
  EXPECT_STREQ(by_ref.ReqID, "T-1");
  EXPECT_EQ(by_ref.ReqState, 1);

  // With id and reference both empty, the type alone drives the search, and only a record with a
  // state above 0 answers it.
  ReqRecord pending{};
  pending.ReqType = 1;
  settings_.FindRequest(pending);
  EXPECT_STREQ(pending.ReqID, "T-1");
  EXPECT_GT(pending.ReqState, 0);

  // Type 2 has no pending record: the type is cleared, the state not above 0.
  ReqRecord none{};
  none.ReqType = 2;
  settings_.FindRequest(none);
  EXPECT_EQ(none.ReqType, 0);
  EXPECT_LE(none.ReqState, 0);

  // A missing id leaves the record as it was.
  ReqRecord missing = Record("T-9", "", 5, 5);
  settings_.FindRequest(missing);
  EXPECT_EQ(missing.ReqType, 5);

  // Saving without an id updates the record with that reference.
  ReqRecord update = Record("", "REF1", 1, 3);
  settings_.SaveRequest(update);
  EXPECT_EQ(Registry::get_dword(Hive::CurrentUser, DnKey() + "T-1", "ReqState"), 3u);
}

TEST_F(RequestRecords, WithoutANameOrAMatchingReferenceNothingIsWritten) {
  // There is no id to store under and no record with this reference to update, so not even the
  // parent key may appear.
  settings_.SaveRequest(Record("", "NOPE", 1, 1));
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, kKey + "Request"));

  settings_.LastClientDN.clear();
  settings_.SaveRequest(Record("T-1", "REF", 1, 1));
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, kKey + "Request"));
  ReqRecord r = Record("", "", 1, 1);
  settings_.FindRequest(r);
  EXPECT_EQ(r.ReqType, 1);  // no effect at all
  // Nothing is expected of this call except that it returns normally while no client name is set.
  settings_.DeleteRequest(1);
}

TEST_F(RequestRecords, DeletingATypeRemovesEveryRecordOfIt) {
  settings_.SaveRequest(Record("A1", "R1", 1, 1));
  settings_.SaveRequest(Record("A2", "R2", 1, 1));
  settings_.SaveRequest(Record("B1", "R3", 2, 1));
  settings_.DeleteRequest(1);
  // Two records of type 1 were saved, so a deletion that stopped at the first match would leave A2
  // in this list.
  EXPECT_EQ(Registry::subkeys(Hive::CurrentUser, DnKey()), std::vector<std::string>{"B1"});
}

TEST_F(RequestRecords, NamesAndIdsFromOutsideStayInsideTheHive) {
  for (const char* dn : {"C=KZ;O=../../..;CN=/etc/passwd", "C=..;O=%2e%2e;CN=x%", "C=KZ;O=a/b;CN=.."}) {
    settings_.LastClientDN = dn;
    for (const char* id : {"..", "../x", "%2F", "a/b"}) settings_.SaveRequest(Record(id, "R", 1, 1));
    ReqRecord r{};
    r.ReqType = 1;
    settings_.FindRequest(r);
    EXPECT_EQ(r.ReqState, 1) << dn;
  }
  for (const auto& e : fs::recursive_directory_iterator(reg_.root())) {
    // A path outside the root gets a relative form that starts with "..", so testing the first
    // component is enough.
    auto rel = fs::weakly_canonical(e.path()).lexically_relative(reg_.root());
    EXPECT_NE(*rel.begin(), "..") << e.path();
  }
  // An id that would name a path of keys is refused.
  settings_.SaveRequest(Record("a\\b", "R", 1, 1));
  // LastClientDN still holds the last name of the loop. If the backslash were taken as a key
  // separator, a key "a" with a child "b" would now exist here.
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, kKey + "Request\\C=KZ;O=a/b;CN=..\\a"));
}

TEST_F(RequestRecords, RecentListsKeepFiveNewestFirst) {
  const std::string clients = kKey + "Clients\\";
  // Entries are numbered from 1 and an empty one is skipped but keeps its number: {"B", "", "D"}
  // writes HC1 and HC3. The old key is deleted first, or a shorter list would keep the tail of a
  // longer one.
  auto set_list = [&](std::vector<std::string> entries) {
    Registry::delete_key(Hive::CurrentUser, clients);
    for (size_t i = 0; i < entries.size(); ++i)
      if (!entries[i].empty())
        Registry::set_string(Hive::CurrentUser, clients, "HC" + std::to_string(i + 1), entries[i]);
  };
  set_list({"B", "C", "D", "E", "F"});
  settings_.AddRecent({}, "A", "HC");
  EXPECT_EQ(settings_.ReadRecent("HC"), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  // C already stands third, so the list stays as it is and C does not move to the front.
  settings_.AddRecent({}, "C", "HC");
  EXPECT_EQ(settings_.ReadRecent("HC"), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

  set_list({"B", "C", "D", "E", "F"});
  // Unlike C above, F stands in the fifth and last place: it comes to the front and the other four
  // move down by one.
  settings_.AddRecent({}, "F", "HC");
  EXPECT_EQ(settings_.ReadRecent("HC"), (std::vector<std::string>{"F", "B", "C", "D", "E"}));

  // A value the control already shows is not recorded.
  settings_.AddRecent({"X", "Z"}, "Z", "HC");
  EXPECT_EQ(settings_.ReadRecent("HC").front(), "F");

  // Entry 2 missing: the others in order, without a gap; lists are apart.
  set_list({"B", "", "D"});
  EXPECT_EQ(settings_.ReadRecent("HC"), (std::vector<std::string>{"B", "D"}));
  EXPECT_TRUE(settings_.ReadRecent("HO").empty());
  settings_.AddRecent({}, "N", "HO");
  EXPECT_EQ(settings_.ReadRecent("HO"), std::vector<std::string>{"N"});
}

}  // namespace

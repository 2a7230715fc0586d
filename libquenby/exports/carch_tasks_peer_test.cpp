// The archive tasks with the test PKI's key containers: alice packs one file
// into a signed and enveloped message named by its reference; the received-
// message check refuses an archive that is not signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exports/carch_tasks.h"
#include "platform/testing/test_support.h"
#include "provider/testing/test_pki.h"
#include "quenby.h"

namespace fs = std::filesystem;

namespace {

// The name holds raw single bytes above 0x7F that are not valid UTF-8. The tests use it both as
// the own name and as the recipient.
const char* const kAlice = "CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0;O=Test Network;C=RU";

// `dir_` has to stay declared before `env_`, whose initializer uses its path; destruction runs in
// reverse, so the folder outlives the environment.
class CarchTasksCrypto : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = pki_testing::shared_pki(dir_.path() / "containers");
    ASSERT_FALSE(pki_.empty());
    for (const char* d : {"temp", "out", "plain"}) fs::create_directories(dir_.path() / d);
    testing_support::write_file(dir_.path() / "plain" / "letter.txt", "a letter for the archive");
  }
  std::string at(const char* name) const { return (dir_.path() / name).string(); }

  testing_support::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
  fs::path pki_;
};

TEST_F(CarchTasksCrypto, PackNamesTheMessageByItsReference) {
  const char* recipients[] = {kAlice};
  char reference[CARCH_REFERENCE_SIZE] = {};
  // The last level is joined with a backslash, so the test also covers sources named in that form.
  const std::string temp = at("temp"), out = at("out"), source = at("plain") + "\\letter.txt";
  ASSERT_EQ(quenby::carch_pack_message(temp.c_str(), source.c_str(), "alice", kAlice, "", 0, nullptr, 60, recipients,
                                       1, out.c_str(), reference, 5, "", 0, 0),
            0)
      << quenby::carch_task_detail();
  // The reference has to be 32 characters long, and the file name checked next is built from it.
  ASSERT_EQ(std::string(reference).size(), 32u);
  const fs::path message = dir_.path() / "out" / (std::string(reference) + ".cms");
  EXPECT_TRUE(fs::exists(message));
  // An empty folder shows that the temporary file was moved, not copied.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "temp"));

  CArchHandle h = nullptr;
  uint32_t flags = 0;
  ASSERT_EQ(CArchOpen(&h, &flags, message.c_str()), 0);
  // Both bits are expected: 2 for signed and 1 for enveloped.
  EXPECT_EQ(flags & 3, 3u);
  const char* comment = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(CArchGetComment(h, &comment, &length), 0);
  // The call passed an empty comment, which the task replaces with its default text.
  EXPECT_EQ(std::string(comment, length), "Tarnel message");
  CArchMainInfo info{};
  ASSERT_EQ(CArchGetMainInfo(h, &info), 0);
  EXPECT_EQ(info.priority, 5);
  EXPECT_EQ(CArchClose(h), 0);

  // A missing source ends the task and leaves nothing in the folders.
  const std::string missing = at("plain") + "\\none.txt";
  // The listing fails only after the archive was created in the temp folder, so the empty folder
  // proves that the failure path deleted it. The null comment and proxy are accepted too.
  EXPECT_NE(quenby::carch_pack_message(temp.c_str(), missing.c_str(), "alice", kAlice, "", 0, nullptr, 60,
                                       recipients, 1, out.c_str(), reference, 3, nullptr, 0, 0),
            0);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "temp"));
}

TEST_F(CarchTasksCrypto, CheckRefusesAnArchiveThatIsNotSigned) {
  const std::string path = at("enveloped.cms");
  CArchHandle h = nullptr;
  // Flag 1 alone gives an enveloped archive without a signature, the case the check has to turn
  // down.
  ASSERT_EQ(CArchCreate(&h, 1, path.c_str(), nullptr, 0), 0);
  ASSERT_EQ(CArchInitCrypt(h, "alice", kAlice), 0) << CArchLastError(h);
  const char* recipients[] = {kAlice};
  ASSERT_EQ(CArchSetRecipients(h, recipients, 1), 0) << CArchLastError(h);
  CArchFileEntry e{1, "note.txt", 4, 4, 0x81A4, 1000, 1000, 0};
  ASSERT_EQ(CArchAddMemFile(h, &e, reinterpret_cast<const uint8_t*>("note")), 0) << CArchLastError(h);
  ASSERT_EQ(CArchClose(h), 0) << CArchLastError(nullptr);

  // A non-null start value proves that the check itself resets the handle to null; it is
  // overwritten before any use.
  h = reinterpret_cast<CArchHandle>(1);
  const CArchSignerInfo* signers = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(quenby::carch_verify_message_local(&h, path.c_str(), "alice", kAlice, "", 0, "", 60, 0, &signers, &count),
            262);
  EXPECT_EQ(h, nullptr);
}

}  // namespace

/*
 * Seals texts under a ScopedRegistry and opens them again, intact, damaged, or after the key file
 * is gone.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Masking with 0777 drops the file type, so 0100600 becomes 0600; a failed stat gives 0, which
// matches neither expected mode.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(DataProtection, SealsAndOpensUnderAPrivateKeyFile) {
  testing_support::ScopedRegistry reg;
  const std::string secret = "p\xE0ss\0word";
  auto sealed = platform::protect_text(secret);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(platform::is_protected_text(*sealed));
  EXPECT_EQ(sealed->find("p\xE0ss"), std::string::npos);
  EXPECT_EQ(platform::unprotect_text(*sealed), secret);
  // A fresh nonce every time; the empty text seals too.
  EXPECT_NE(platform::protect_text(secret), sealed);
  EXPECT_EQ(platform::unprotect_text(*platform::protect_text("")), "");

  fs::path key = platform::protection_key_file();
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(key), 32u);
  // The key lies beside the hive, not in it.
  auto rel = fs::weakly_canonical(key).lexically_relative(fs::weakly_canonical(reg.root() / "user"));
  // A relative path that starts with ".." leads out of the "user" folder. Both sides are made
  // canonical first, so a symbolic link cannot skew the answer.
  EXPECT_EQ(*rel.begin(), "..") << key;
}

TEST(DataProtection, DamagedOrForeignTextsDoNotOpen) {
  testing_support::ScopedRegistry reg;
  std::string sealed = *platform::protect_text("secret");
  std::string flipped = sealed;
  // Index 20 is the 12th Base64 character after the nine-character mark; choosing between A and B
  // changes it for certain and keeps it valid Base64.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';  // inside the nonce
  for (const std::string& bad : {std::string("secret"), std::string("{prot:v1}"), std::string("{prot:v1}!!!!"),
                                 std::string("{prot:v1}AAAA"), sealed.substr(0, sealed.size() - 4), flipped})
    EXPECT_FALSE(platform::unprotect_text(bad)) << bad;
  // Under another key (a lost key file) the text no longer opens.
  fs::remove(platform::protection_key_file());
  // Checked twice: with the key file gone, then after protect_text has made a new key.
  EXPECT_FALSE(platform::unprotect_text(sealed));
  ASSERT_TRUE(platform::protect_text("x"));
  EXPECT_FALSE(platform::unprotect_text(sealed));
}

}  // namespace

/*
 * Writes an alias file, points PELMORA_HOSTS at it and checks what host_alias returns.
 */
#include "platform/hosts.h"

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace {

TEST(HostAliases, FileLinesComeBeforeTheResolver) {
  testing_support::TempDir dir;
  // The lines mix LF and CR LF ends, a space and a tab before the address, and a name with a space
  // in it.
  testing_support::write_file(dir / "hosts",
                              "# test network\n\nTest Network.RU 127.0.0.1\r\nstore.example\t127.0.0.2\n"
                              "bad.example not-an-address\n");
  testing_support::ScopedEnv env("PELMORA_HOSTS", (dir / "hosts").string());
  EXPECT_EQ(platform::host_alias("Test Network.RU"), "127.0.0.1");
  EXPECT_EQ(platform::host_alias("test network.ru"), "127.0.0.1");
  EXPECT_EQ(platform::host_alias("STORE.example"), "127.0.0.2");
  EXPECT_EQ(platform::host_alias("bad.example"), std::nullopt);
  EXPECT_EQ(platform::host_alias("other.example"), std::nullopt);
  // "Test" is just the first word of a listed name; the whole name must match.
  EXPECT_EQ(platform::host_alias("Test"), std::nullopt);
}

TEST(HostAliases, NoFileMeansNoAlias) {
  // A file that cannot be opened means no alias, not an error.
  testing_support::ScopedEnv env("PELMORA_HOSTS", "/nonexistent/hosts");
  EXPECT_EQ(platform::host_alias("Test Network.RU"), std::nullopt);
  testing_support::ScopedEnv unset("PELMORA_HOSTS", "");
  EXPECT_EQ(platform::host_alias("Test Network.RU"), std::nullopt);
}

}  // namespace

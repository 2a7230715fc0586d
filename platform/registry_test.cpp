/*
 * Checks the registry's promises on values, names, key paths and concurrent writers.
 * ScopedRegistry points both hives into a temporary folder, so these tests leave the user's own
 * settings alone; the provider test instead reads the machine hive made by the build. One test
 * forks a second writer and another runs the regtool program, which sees the same hive through the
 * inherited environment.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

namespace {

// The final backslash lets tests append a subkey directly; it adds no part of its own, so the key
// is the same without it.
constexpr const char* kKey = "Software\\Hollind\\Pelmora\\5.0\\";

TEST(Registry, TypedValuesWithCaseInsensitiveNames) {
  testing_support::ScopedRegistry reg;
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kKey, "LSPath", "C:\\store"));
  ASSERT_TRUE(Registry::set_dword(Hive::CurrentUser, kKey, "AutoArch", 0x01020304));
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once.
  ASSERT_TRUE(Registry::set_binary(Hive::CurrentUser, kKey, "Blob", std::string("\0\x01\xff", 3)));

  // Differs from kKey in case and lacks the final backslash, yet must reach the same folder.
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, "software\\HOLLIND\\pelmora\\5.0", "lspath"), "C:\\store");
  EXPECT_EQ(Registry::get_dword(Hive::CurrentUser, kKey, "AUTOARCH"), 0x01020304u);
  EXPECT_EQ(Registry::get(Hive::CurrentUser, kKey, "blob")->data, std::string("\0\x01\xff", 3));
  // A value of another type is not a string or a dword.
  EXPECT_FALSE(Registry::get_string(Hive::CurrentUser, kKey, "AutoArch").has_value());
  EXPECT_FALSE(Registry::get_dword(Hive::CurrentUser, kKey, "LSPath").has_value());
  // Hives are separate.
  EXPECT_FALSE(Registry::get(Hive::LocalMachine, kKey, "LSPath").has_value());

  // Overwriting keeps the first name's case and one value.
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kKey, "LSPATH", "D:\\x"));
  // Three names were set and the fourth call replaced the first, so LSPath is still at index 0
  // with its new data.
  auto all = Registry::values(Hive::CurrentUser, kKey);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first, "LSPath");
  EXPECT_EQ(all[0].second.data, "D:\\x");

  EXPECT_TRUE(Registry::delete_value(Hive::CurrentUser, kKey, "lspath"));
  EXPECT_FALSE(Registry::get(Hive::CurrentUser, kKey, "LSPath").has_value());
  EXPECT_FALSE(Registry::delete_value(Hive::CurrentUser, kKey, "LSPath"));
  // The key itself is missing here, which must be a plain failure too.
  EXPECT_FALSE(Registry::delete_value(Hive::CurrentUser, "Software\\Missing", "x"));
}

TEST(Registry, CyrillicBytesReadBackExactly) {
  testing_support::ScopedRegistry reg;
  // Values are stored as raw bytes with no conversion, so even a byte that CP1251 gives no
  // character has to survive.
  std::string value = "\xC8\xE2\xE0\xED\xEE\xE2 \xA8\xB8 \xB9 \x98";  // "Иванов Ёё №" and an unassigned byte
  std::string name = "\xC8\xEC\xFF";
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kKey, name, value));
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, kKey, name), value);
  // Cyrillic names fold case too: "ИМЯ" finds "Имя".
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, kKey, "\xC8\xCC\xDF"), value);
}

TEST(Registry, SubkeysEnumerateInNameOrderAndDelete) {
  testing_support::ScopedRegistry reg;
  // Created out of order and in mixed case on purpose: plain byte order would put Gamma before
  // beta.
  for (const char* k : {"zeta", "Alpha", "beta", "Gamma"})
    ASSERT_TRUE(Registry::create_key(Hive::CurrentUser, std::string(kKey) + "Request\\" + k));
  EXPECT_EQ(Registry::subkeys(Hive::CurrentUser, std::string(kKey) + "Request"),
            (std::vector<std::string>{"Alpha", "beta", "Gamma", "zeta"}));
  EXPECT_TRUE(Registry::key_exists(Hive::CurrentUser, std::string(kKey) + "request\\BETA"));
  EXPECT_TRUE(Registry::delete_key(Hive::CurrentUser, std::string(kKey) + "Request\\beta"));
  EXPECT_EQ(Registry::subkeys(Hive::CurrentUser, std::string(kKey) + "Request").size(), 3u);
  // An empty path means the hive itself, which must never be deleted.
  EXPECT_FALSE(Registry::delete_key(Hive::CurrentUser, ""));
}

TEST(Registry, OutsideKeyPartsStayInsideTheirKey) {
  testing_support::ScopedRegistry reg;
  fs::path base = Registry::key_folder(Hive::CurrentUser, kKey);
  // The part with backslashes splits into "..", ".." and "escape", three nested folders, while the
  // one with slashes stays a single part with each slash encoded.
  for (std::string part : {"..", "../../escape", "..\\..\\escape", "/etc/passwd", "C=RU;O=..;CN=/x", "."}) {
    std::string key = std::string(kKey) + "Request\\" + part;
    ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, key, "id", "1")) << part;
    // weakly_canonical resolves dots and links, so a folder outside the base would give a relative
    // path that begins with "..".
    fs::path folder = fs::weakly_canonical(Registry::key_folder(Hive::CurrentUser, key));
    auto rel = folder.lexically_relative(fs::weakly_canonical(base));
    EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << part << " -> " << folder;
    EXPECT_EQ(Registry::get_string(Hive::CurrentUser, key, "id"), "1");
  }
  // Nothing was written next to the hive.
  for (const auto& e : fs::directory_iterator(reg.root()))
    EXPECT_TRUE(e.path().filename() == "user") << e.path();
}

// Both processes run the same loop on one key under different names, and every write replaces the
// whole file. An update made from a stale read would lose values, and the final count would fall
// below 2000.
TEST(Registry, TwoProcessesWritingOneKeyLoseNothing) {
  testing_support::ScopedRegistry reg;
  constexpr int kPerProcess = 1000;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const char* who = child == 0 ? "child" : "parent";
  bool ok = true;
  for (int i = 0; i < kPerProcess; ++i)
    ok &= Registry::set_dword(Hive::CurrentUser, kKey, std::string(who) + std::to_string(i), i);
  // _exit skips destructors, so the child does not delete the temporary hive that the parent is
  // still using, nor report test results of its own.
  if (child == 0) ::_exit(ok ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Tested only after the wait, because a failed assertion leaves the test and removes the hive,
  // which the child must have finished with.
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Registry::values(Hive::CurrentUser, kKey).size(), 2u * kPerProcess);
  // Samples 0, 97 and so on up to 970, eleven from each writer, to check the data as well as the
  // count.
  for (int i = 0; i < kPerProcess; i += 97) {
    EXPECT_EQ(Registry::get_dword(Hive::CurrentUser, kKey, "child" + std::to_string(i)), uint32_t(i));
    EXPECT_EQ(Registry::get_dword(Hive::CurrentUser, kKey, "parent" + std::to_string(i)), uint32_t(i));
  }
}

TEST(Registry, BuildRegisteredTheProvider) {
  // The build's own machine hive, as a fresh build leaves it.
  testing_support::ScopedEnv env("PELMORA_MACHINE_REGISTRY_ROOT",
                                 (testing_support::app_dir() / "registry" / "machine").string());
  auto image = Registry::get_string(Hive::LocalMachine,
                                    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Velkor CSP",
                                    "Image Path");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(fs::path(*image).filename(), "softcsp.so");
  EXPECT_TRUE(fs::path(*image).is_absolute());
}

TEST(Registry, RegtoolReadsDwordsOfTheWrongSizeAsAnError) {
  testing_support::ScopedRegistry reg;
  const std::string regtool = (testing_support::binary_dir() / "bin" / "regtool").string();
  ASSERT_TRUE(Registry::set_dword(Hive::CurrentUser, kKey, "Good", 42));
  // set() is used because set_dword always stores four bytes. The lengths 0, 3 and 5 give the
  // names Bad0, Bad3 and Bad5.
  for (const char* data : {"", "abc", "abcde"})
    ASSERT_TRUE(Registry::set(Hive::CurrentUser, kKey, std::string("Bad") + std::to_string(std::strlen(data)),
                              {platform::RegType::Dword, data}));
  std::string out;
  EXPECT_EQ(testing_support::run_program({regtool, "get", "HKCU", kKey, "Good"}, &out), 0);
  EXPECT_EQ(out, "42\n");
  for (const char* name : {"Bad0", "Bad3", "Bad5"}) {
    EXPECT_EQ(testing_support::run_program({regtool, "get", "HKCU", kKey, name}, &out), 1) << name;
    // run_program captures standard error along with standard output, so the message is found
    // whichever one the tool uses.
    EXPECT_NE(out.find("not 4"), std::string::npos) << out;
  }
}

}  // namespace

// The provider binding against the built provider and the test PKI's
// container root.
#include "gateway/csp_binding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/testing/csp_world.h"

namespace {

namespace fs = std::filesystem;
using csp_testing::CspWorld;

std::vector<std::string> list_containers(csp_prov_t ctx) {
  std::vector<std::string> names;
  std::array<char, kCspContainerNameSize> buf{};
  while (CspNextContainer(ctx, buf.data()) && names.size() < 1000) names.emplace_back(buf.data());
  return names;
}

// The settings dialog's sequence: load, list, release.
std::vector<std::string> dialog_list() {
  std::vector<std::string> names;
  csp_prov_t ctx = 0;
  if (!LoadCspModule(&ctx)) return names;
  names = list_containers(ctx);
  EXPECT_TRUE(CspReleaseContext(ctx));
  return names;
}

std::vector<csp_key_record> keys_of(const std::string& container, csp_prov_t* ctx) {
  EXPECT_TRUE(Csp().CPAcquireContext(ctx, container.c_str(), kCspOpenContainer, nullptr));
  return CspKeyRecords(*ctx);
}

struct KeyInfo {
  std::vector<uint8_t> id;
  uint32_t status;
};

std::vector<KeyInfo> key_infos(const std::string& container) {
  csp_prov_t ctx = 0;
  std::vector<KeyInfo> out;
  for (const csp_key_record& r : keys_of(container, &ctx))
    out.push_back({std::vector<uint8_t>(r.key_id, r.key_id + r.key_id_len), r.status});
  CspReleaseContext(ctx);
  return out;
}

// Adds a pending key of the kind to the container (the provider's own way).
std::vector<uint8_t> add_pending_key(const std::string& container, uint32_t kind) {
  csp_prov_t ctx = 0;
  EXPECT_TRUE(Csp().CPAcquireContext(&ctx, (std::string(CSP_PROFILE_PREFIX) + container).c_str(),
                                     kCspNewKeysContext, nullptr));
  csp_key_t key = 0;
  EXPECT_TRUE(Csp().CPGenKey(ctx, kind, CSP_EXPORTABLE, &key));
  std::vector<uint8_t> id(CSP_KEY_ID_LEN);
  uint32_t len = CSP_KEY_ID_LEN;
  EXPECT_TRUE(Csp().CPGetKeyParam(ctx, key, CSP_KP_KEY_ID, id.data(), &len, 0));
  CspReleaseContext(ctx);
  return id;
}

TEST(CspBinding, ListsEveryContainerOfTheRoot) {
  CspWorld world;
  ASSERT_FALSE(world.pki.empty());
  std::vector<std::string> expected;
  for (const auto& e : fs::directory_iterator(world.containers)) expected.push_back(e.path().filename().string());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names = dialog_list();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  EXPECT_NE(std::find(names.begin(), names.end(), "alice"), names.end());
}

TEST(CspBinding, SecondLoadGivesANewContextWithoutLoadingAgain) {
  CspWorld world;
  csp_prov_t first = 0, second = 0;
  ASSERT_TRUE(LoadCspModule(&first));
  const auto acquire = Csp().CPAcquireContext;
  // The module stays bound even when its registry entry goes.
  ASSERT_TRUE(platform::Registry::delete_value(platform::Hive::LocalMachine, CSP_REGISTRY_KEY,
                                               CSP_REGISTRY_PATH_VALUE));
  ASSERT_TRUE(LoadCspModule(&second));
  EXPECT_EQ(Csp().CPAcquireContext, acquire);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  // Each context lists on its own.
  EXPECT_FALSE(list_containers(first).empty());
  EXPECT_FALSE(list_containers(second).empty());
  EXPECT_TRUE(CspReleaseContext(first));
  EXPECT_TRUE(CspReleaseContext(second));
  EXPECT_FALSE(CspReleaseContext(first));  // already gone
}

TEST(CspBinding, NullContextCallsNothing) {
  CspWorld world;
  std::array<char, kCspContainerNameSize> buf{};
  EXPECT_FALSE(CspNextContainer(0, buf.data()));
  EXPECT_FALSE(CspReleaseContext(0));
}

TEST(CspBinding, ImagePathResults) {
  testing_support::ScopedRegistry registry;
  UnloadCspModuleForTests();
  std::array<char, kCspImagePathSize> buf{};
  EXPECT_EQ(ReadCspImagePath(buf.data()), 1);  // no key
  ASSERT_TRUE(platform::Registry::create_key(platform::Hive::LocalMachine, CSP_REGISTRY_KEY));
  EXPECT_EQ(ReadCspImagePath(buf.data()), 2);  // no value
  CspWorld::set_image_path("");
  EXPECT_EQ(ReadCspImagePath(buf.data()), 2);
  CspWorld::set_image_path(std::string(300, 'a'));
  EXPECT_EQ(ReadCspImagePath(buf.data()), 2);
  CspWorld::set_image_path("/x/softcsp.so");
  EXPECT_EQ(ReadCspImagePath(buf.data()), 0);
  EXPECT_STREQ(buf.data(), "/x/softcsp.so");
}

// Every way the module cannot be had ends with false, no context and an
// empty list.
TEST(CspBinding, UnusableModulesGiveNoContext) {
  CspWorld world;
  const fs::path copies = world.dir() / "modules";
  fs::create_directories(copies);
  fs::permissions(copies, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path group_writable = copies / "group.so";
  fs::copy_file(csp_testing::built_provider(), group_writable);
  fs::permissions(group_writable, fs::perms::group_write, fs::perm_options::add);
  const fs::path open_folder = world.dir() / "open";
  fs::create_directories(open_folder);
  fs::copy_file(csp_testing::built_provider(), open_folder / "softcsp.so");
  fs::permissions(open_folder / "softcsp.so", fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::permissions(open_folder, fs::perms::others_write, fs::perm_options::add);
  const fs::path partial = testing_support::binary_dir() / "tests" / "stub_modules" / "partial_csp.so";
  ASSERT_TRUE(fs::exists(partial));

  const std::vector<std::string> paths = {
      "",                                     // missing value
      (copies / "none.so").string(),          // no such file
      group_writable.string(),                // the module is writable by its group
      (open_folder / "softcsp.so").string(),  // its folder is writable by others
      partial.string(),                       // lacks 15 of the entry points
  };
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    UnloadCspModuleForTests();
    if (p.empty())
      ASSERT_TRUE(platform::Registry::delete_value(platform::Hive::LocalMachine, CSP_REGISTRY_KEY,
                                                   CSP_REGISTRY_PATH_VALUE));
    else
      CspWorld::set_image_path(p);
    csp_prov_t ctx = 7;
    EXPECT_FALSE(LoadCspModule(&ctx));
    EXPECT_EQ(ctx, 0u);
    EXPECT_FALSE(CspBound());
    EXPECT_TRUE(dialog_list().empty());
  }
  // The same module in a private folder loads.
  UnloadCspModuleForTests();
  fs::permissions(group_writable, fs::perms::group_write, fs::perm_options::remove);
  CspWorld::set_image_path(group_writable.string());
  EXPECT_FALSE(dialog_list().empty());
}

TEST(CspBinding, DropPendingKeyRemovesOnlyThePendingKeyNamed) {
  CspWorld world;
  csp_prov_t verify = 0;
  ASSERT_TRUE(LoadCspModule(&verify));
  CspReleaseContext(verify);
  const std::vector<KeyInfo> before = key_infos("alice");
  ASSERT_EQ(before.size(), 2u);
  const std::vector<uint8_t> pending = add_pending_key("alice", CSP_AT_SIGNATURE);
  const std::vector<uint8_t> other_pending = add_pending_key("alice", CSP_AT_KEYEXCHANGE);
  ASSERT_EQ(key_infos("alice").size(), 4u);

  // A certified key's serial, no serial, an unknown serial: nothing changes.
  DropPendingKey("alice", before[0].id.data());
  DropPendingKey("alice", nullptr);
  const std::vector<uint8_t> unknown(CSP_KEY_ID_LEN, 0x5A);
  DropPendingKey("alice", unknown.data());
  ASSERT_EQ(key_infos("alice").size(), 4u);

  EXPECT_TRUE(DropPendingKey("alice", pending.data()));
  std::vector<KeyInfo> after = key_infos("alice");
  ASSERT_EQ(after.size(), 3u);
  for (const KeyInfo& k : after) EXPECT_NE(k.id, pending);
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const KeyInfo& k) { return k.id == other_pending; }));

  // An empty container and a missing one change nothing and do not fail hard.
  csp_prov_t made = 0;
  ASSERT_TRUE(Csp().CPAcquireContext(&made, "profile://empty-one", CSP_NEW_KEYSET, nullptr));
  CspReleaseContext(made);
  EXPECT_TRUE(DropPendingKey("empty-one", pending.data()));
  EXPECT_TRUE(key_infos("empty-one").empty());
  EXPECT_FALSE(DropPendingKey("no-such-container", pending.data()));
}

}  // namespace

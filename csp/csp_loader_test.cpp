// The provider as a program loads it: the path from the machine hive,
// then the 25 entry points by name.
#include <gtest/gtest.h>

#include <string>

#include "platform/csp_interface.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace {

TEST(CspModule, BindsAllEntryPointsFromTheRegisteredPath) {
  // The build registers its provider in build/app's machine hive.
  testing_support::ScopedEnv hive("PELMORA_MACHINE_REGISTRY_ROOT",
                                  (testing_support::app_dir() / "registry" / "machine").string());
  std::optional<std::string> path =
      platform::Registry::get_string(platform::Hive::LocalMachine, CSP_REGISTRY_KEY, CSP_REGISTRY_PATH_VALUE);
  ASSERT_TRUE(path && !path->empty());
  EXPECT_EQ(std::filesystem::path(*path), testing_support::app_dir() / "lib" / "softcsp.so");

  platform::Module module;
  ASSERT_TRUE(module.load(*path)) << module.error();
#define CSP_SLOT(pos, name) csp_##name##_fn name = nullptr;
  struct {
    CSP_ENTRY_POINTS(CSP_SLOT)
  } fn;
#undef CSP_SLOT
#define CSP_NAME(pos, name) #name,
  const char* const names[] = {CSP_ENTRY_POINTS(CSP_NAME)};
#undef CSP_NAME
#define CSP_ADDR(pos, name) reinterpret_cast<void**>(&fn.name),
  void** slots[] = {CSP_ENTRY_POINTS(CSP_ADDR)};
#undef CSP_ADDR
  static_assert(std::size(names) == 25);
  ASSERT_EQ(module.bind(names, slots), 0);

  // The bound module works: a digest in a verify-only context.
  csp_prov_t prov = 0;
  ASSERT_TRUE(fn.CPAcquireContext(&prov, nullptr, CSP_VERIFY_CONTEXT, nullptr));
  csp_hash_t hash = 0;
  ASSERT_TRUE(fn.CPCreateHash(prov, CSP_ALG_STREEBOG_256, 0, 0, &hash));
  ASSERT_TRUE(fn.CPHashData(prov, hash, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  uint8_t value[64];
  uint32_t len = sizeof value;
  ASSERT_TRUE(fn.CPGetHashParam(prov, hash, CSP_HP_HASHVAL, value, &len, 0));
  EXPECT_EQ(len, 32u);
  EXPECT_TRUE(fn.CPDestroyHash(prov, hash));
  EXPECT_TRUE(fn.CPReleaseContext(prov, 0));
}

}  // namespace

// The provider loader, the key choice and TSCSP against scripted provider
// modules (fake_csp.so, fake_csp_nohashsk.so) and, where no key container is
// needed, against the software provider of the build.
#include "provider/tscsp.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "provider/csp_loader.h"
#include "provider/key_choice.h"
#include "provider/testing/fake_csp.h"
#include "provider/testing/test_pki.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;

fs::path lib_file(const char* name) { return testing_support::app_dir() / "lib" / name; }

// The loader reads the module path from this registry value, so a test chooses its provider by
// writing here before the module is loaded. A module already loaded is not replaced; unload it
// first.
void register_provider(const fs::path& path) {
  ASSERT_TRUE(platform::Registry::set_string(platform::Hive::LocalMachine, CSP_REGISTRY_KEY, CSP_REGISTRY_PATH_VALUE,
                                             path.string()));
}

// RTLD_NOLOAD gives a handle only if the module is already in the process and never loads it, so
// the question doesn't change the answer. A handle obtained this way adds a reference, which
// dlclose gives back.
bool module_resident(const fs::path& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// The scenario of the loaded fake module.
FakeCspScenario& scenario(const fs::path& path) {
  // The scenario lives inside the module, so the reference returned is good only until
  // csp_unload_module. After a reload it has to be fetched again, as the key choice table does for
  // each case.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr) << "module not loaded";
  auto get = reinterpret_cast<FakeCspScenario* (*)()>(dlsym(h, "fake_csp_scenario"));
  FakeCspScenario* s = get();
  dlclose(h);  // the loader still holds it
  return *s;
}

// Copies a text into a fixed field of the scenario, cut to the field and
// always ended by a zero.
template <size_t N>
void set_field(char (&field)[N], const char* text) {
  const size_t n = std::min(std::strlen(text), N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// The defaults give a key that is ready and valid from 2000 to 2099, so a case names just what it
// changes. The dates are texts of the form YYYYMMDDhhmmssZ.
FakeCspKey make_key(uint32_t handle, uint32_t kind, uint8_t id, uint32_t state, const char* subject = "",
                    const char* not_before = "20000101000000Z", const char* not_after = "20991231235959Z") {
  FakeCspKey k{};
  k.handle = handle;
  k.kind = kind;
  k.status = CSP_KEY_STATUS_READY;
  // The identifier is one byte repeated, so a test can build it with memset, and 0xE1 can be told
  // from 0xE2 at a glance.
  std::memset(k.id, id, sizeof k.id);
  // A state of NONE is the one way to get a key without a certificate; the other states imply that
  // there is one.
  k.has_certificate = state != CSP_CERT_STATE_NONE;
  k.cert_state = state;
  set_field(k.subject, subject);
  set_field(k.not_before, not_before);
  set_field(k.not_after, not_after);
  return k;
}

// Records keep the order in which they are added. The cases rely on it, both for reaching keys[0]
// and keys[1] and for rules in which the later record wins.
void add_key(FakeCspScenario& s, const FakeCspKey& k) { s.keys[s.key_count++] = k; }

// "C=RU;O=Test;CN=Алиса" in Windows-1251 and in UTF-8.
const char* const kAliceDn = "C=RU;O=Test;CN=\xC0\xEB\xE8\xF1\xE0";
const char* const kAliceDnUtf8 = reinterpret_cast<const char*>(u8"C=RU;O=Test;CN=Алиса");
const char* const kBobDn = "C=RU;O=Test;CN=\xC1\xEE\xF0\xE8\xF1";

// Each case starts with a fresh registry whose provider is the complete fake
// module, not yet loaded.
class FakeProvider : public ::testing::Test {
 protected:
  // Unloading comes first because the loader keeps a module it has; the path registered next
  // counts only for a new load.
  void SetUp() override {
    csp_unload_module();
    register_provider(fake_);
  }
  void TearDown() override { csp_unload_module(); }
  // Loads the module and gives its scenario with alice's two keys current.
  FakeCspScenario& load_with_keys() {
    // Loads the module directly, before a session exists, because the scenario can be filled only
    // once the module is in the process. The Open that follows then uses this same module.
    EXPECT_EQ(csp_load_module(nullptr), 0);
    FakeCspScenario& s = scenario(fake_);
    // Handle 11 becomes keys[0], the exchange key, and handle 21 becomes keys[1], the signature
    // key. Keys that a case adds start at keys[2].
    add_key(s, make_key(11, CSP_ALG_GOST_EXCHANGE, 0xE1, CSP_CERT_STATE_VALID, kAliceDn));
    add_key(s, make_key(21, CSP_ALG_GOST_SIGN, 0x51, CSP_CERT_STATE_VALID, kAliceDn));
    s.current_exchange = 11;
    s.current_signature = 21;
    return s;
  }

  testing_support::ScopedRegistry registry_;
  const fs::path fake_ = lib_file("fake_csp.so");
};

TEST_F(FakeProvider, LoaderFindsNothingThenRetries) {
  // Takes away the path that SetUp registered, so the loader has nothing to read.
  ASSERT_TRUE(platform::Registry::delete_value(platform::Hive::LocalMachine, CSP_REGISTRY_KEY,
                                               CSP_REGISTRY_PATH_VALUE));
  char path[kCspImagePathSize];
  EXPECT_NE(csp_read_image_path(path), 0);
  // A failed read leaves an empty text in the buffer, not old bytes.
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(csp_load_module(nullptr), kCspNoPath);
  TSCSP session;
  // The loader's own code does not reach the session's caller: whatever the reason, Open reports
  // 151.
  EXPECT_EQ(session.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false), kCspNotLoaded);
  EXPECT_FALSE(csp_module_loaded());

  // Nothing was kept: once the path is there, the next call loads.
  register_provider(fake_);
  ASSERT_EQ(csp_read_image_path(path), 0);
  EXPECT_EQ(fs::path(path), fake_);
  EXPECT_EQ(csp_load_module(nullptr), 0);
  EXPECT_TRUE(module_resident(fake_));
  EXPECT_EQ(csp_load_module(nullptr), 0);  // loaded once
}

TEST_F(FakeProvider, LoaderCodes) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "not-a-module.so", "text");
  // A path too long for the 255-byte buffer cannot be read.
  const std::string long_path = "/" + std::string(254, 'a');

  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {lib_file("fake_csp_nohashsk.so").string(), 22},  // the library never calls it, the loader wants it
      {(dir / "not-a-module.so").string(), kCspLoadFailed},
      {(dir / "missing.so").string(), kCspLoadFailed},
      {long_path, kCspNoPath},
      {fake_.string(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A module kept from the case before would answer for the new path, so each case starts
    // unloaded.
    csp_unload_module();
    register_provider(c.path);
    EXPECT_EQ(csp_load_module(nullptr), c.code);
    EXPECT_EQ(csp_module_loaded(), c.code == 0);
    if (c.code != 0) {
      // The module that lacks a function is the case that matters here: it can be opened, so the
      // loader has to close it again before it reports 22.
      EXPECT_FALSE(module_resident(c.path));  // unloaded again
      TSCSP session;
      // A verify-only session needs no container but still needs the provider, so it fails with
      // 151 as well.
      EXPECT_EQ(session.Open(nullptr, nullptr, nullptr, nullptr, nullptr, false, false), kCspNotLoaded);
    }
  }
  // A path given by the caller wins over the registry.
  csp_unload_module();
  register_provider(dir / "missing.so");
  // The registry names a file that does not exist, so success is possible only through the
  // argument.
  EXPECT_EQ(csp_load_module(fake_.c_str()), 0);
}

// Two things are read back from the fake after each Open: the container text it was handed and the
// acquire flags. The verify-only flag goes with a missing name and no key buffer; giving the
// buffer turns the same null name into the default container, with flags 0.
TEST_F(FakeProvider, ContainerNamesAndContexts) {
  FakeCspScenario& s = load_with_keys();
  struct Case {
    const char* name;
    bool with_buffer;
    const char* handed;
    uint32_t flags;
  } cases[] = {
      {"alice", false, "profile://alice", 0},
      {"profile://bob", false, "profile://bob", 0},
      {"ldap://server/cn=x", false, "ldap://server/cn=x", 0},  // any scheme passes unchanged
      {nullptr, false, "", CSP_VERIFY_CONTEXT},
      {"", false, "", CSP_VERIFY_CONTEXT},
      {nullptr, true, "", 0},  // the default container
  };
  for (const Case& c : cases) {
    // A null name is replaced by a text because the trace message cannot be made from a null
    // pointer.
    SCOPED_TRACE(c.name ? c.name : "(null)");
    TSCSP session;
    uint8_t blob[kCspBlobBufferSize];
    uint32_t len = sizeof blob;
    EXPECT_EQ(session.Open(c.name, c.with_buffer ? blob : nullptr, c.with_buffer ? &len : nullptr, nullptr, nullptr,
                           false, false),
              0);
    EXPECT_STREQ(s.last_container, c.handed);
    EXPECT_EQ(s.last_acquire_flags, c.flags);
    if (c.with_buffer) {
      EXPECT_EQ(len, CSP_PUBLIC_BLOB_LEN);
    }
  }
  // A name whose container text would pass 255 characters is refused.
  TSCSP session;
  EXPECT_EQ(session.Open(std::string(250, 'a').c_str(), nullptr, nullptr, nullptr, nullptr, false, false),
            kCspBadParams);
  EXPECT_EQ(session.Open("missing", nullptr, nullptr, nullptr, nullptr, false, false), kCspAcquireContext);
}

// Each case changes the two-key scenario, opens a session and then looks at what the module was
// asked to do. The counters matter as much as the result code, since several cases succeed with 0
// and differ only in whether keys were listed or made current.
TEST_F(FakeProvider, KeyChoiceTable) {
  struct Case {
    const char* what;
    std::function<void(FakeCspScenario&)> setup;
    std::function<int(TSCSP&)> open;
    int result;
    std::function<void(const FakeCspScenario&)> check;
  } cases[] = {
      {"sn= opens without key repair",
       [](FakeCspScenario& s) { s.keys[0].cert_state = CSP_CERT_STATE_EXPIRED; },
       [](TSCSP& t) { return t.Open("alice?sn=e1", nullptr, nullptr, nullptr, nullptr, false, false); }, 0,
       [](const FakeCspScenario& s) {
         // The current exchange key has expired, which would normally start the repair. No listing
         // at all shows that "sn=" skips the repair entirely, rather than running it and finding
         // nothing.
         EXPECT_EQ(s.list_calls, 0u);
         EXPECT_EQ(s.make_current_calls, 0u);
       }},
      {"sn= opens without owner choice",
       [](FakeCspScenario&) {},
       [](TSCSP& t) { return t.OpenForOwner("alice?sn=e1", kBobDn, nullptr, nullptr, nullptr, nullptr, false, false); },
       0, [](const FakeCspScenario& s) { EXPECT_EQ(s.list_calls, 0u); }},
      {"key repair picks the last usable exchange key",
       [](FakeCspScenario& s) {
         // Handles 12 and 13 are usable, and 13 is later in the list, so it wins; a certificate
         // that is not yet valid does not rule a key out here. Handles 14 and 15 come later still
         // but drop out, one for its pending status and one for having no certificate.
         s.keys[0].cert_state = CSP_CERT_STATE_EXPIRED;  // current, handle 11
         add_key(s, make_key(12, CSP_ALG_GOST_EXCHANGE, 0xE2, CSP_CERT_STATE_VALID));
         add_key(s, make_key(13, CSP_ALG_GOST_EXCHANGE, 0xE3, CSP_CERT_STATE_NOT_YET_VALID));
         FakeCspKey pending = make_key(14, CSP_ALG_GOST_EXCHANGE, 0xE4, CSP_CERT_STATE_VALID);
         pending.status = CSP_KEY_STATUS_PENDING;  // word 3 not 0
         add_key(s, pending);
         add_key(s, make_key(15, CSP_ALG_GOST_EXCHANGE, 0xE5, CSP_CERT_STATE_NONE));  // no certificate
       },
       [](TSCSP& t) { return t.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false); }, 0,
       [](const FakeCspScenario& s) {
         EXPECT_EQ(s.make_current_calls, 1u);
         EXPECT_EQ(s.last_make_current, 13u);
         EXPECT_EQ(s.current_exchange, 13u);
         // Repair treats the two kinds separately: the signature key was usable and stays as it
         // was.
         EXPECT_EQ(s.current_signature, 21u);
       }},
      {"an empty name is not a null one: key repair runs on the context",
       [](FakeCspScenario& s) {
         s.keys[0].cert_state = CSP_CERT_STATE_EXPIRED;
         add_key(s, make_key(12, CSP_ALG_GOST_EXCHANGE, 0xE2, CSP_CERT_STATE_VALID));
       },
       [](TSCSP& t) { return t.Open("", nullptr, nullptr, nullptr, nullptr, false, false); }, 0,
       [](const FakeCspScenario& s) {
         // The context is verify-only and the key was changed all the same. Repair goes by whether
         // the name is null, while the kind of context goes by whether it is null or empty.
         EXPECT_EQ(s.last_acquire_flags, CSP_VERIFY_CONTEXT);
         EXPECT_EQ(s.last_make_current, 12u);
       }},
      {"the owner choice runs on the default container (empty name)",
       [](FakeCspScenario&) {},
       [](TSCSP& t) {
         uint8_t blob[kCspBlobBufferSize];
         uint32_t len = sizeof blob;
         // The buffer makes the empty name open the default container. The two writes expected
         // afterwards are one for the exchange key and one for the signature key.
         return t.OpenForOwner("", kAliceDn, blob, &len, nullptr, nullptr, false, false);
       },
       0, [](const FakeCspScenario& s) { EXPECT_EQ(s.set_key_id_calls, 2u); }},
      {"the owner choice on an empty name with nobody's keys: 110",
       [](FakeCspScenario&) {},
       [](TSCSP& t) { return t.OpenForOwner("", kBobDn, nullptr, nullptr, nullptr, nullptr, false, false); },
       kCspOwnerKeys, [](const FakeCspScenario&) {}},
      {"key repair leaves usable keys alone",
       [](FakeCspScenario& s) { add_key(s, make_key(12, CSP_ALG_GOST_EXCHANGE, 0xE2, CSP_CERT_STATE_VALID)); },
       [](TSCSP& t) { return t.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false); }, 0,
       [](const FakeCspScenario& s) {
         // A listing did take place, so the keys were examined and left alone on purpose. The
         // newer handle 12 is no reason to move away from a current key that works.
         EXPECT_GT(s.list_calls, 0u);
         EXPECT_EQ(s.make_current_calls, 0u);
       }},
      {"key repair of the signature key, none usable: nothing changes",
       [](FakeCspScenario& s) {
         // Both signature keys have expired, so there is no replacement. Open still succeeds and
         // leaves the expired key current.
         s.keys[1].cert_state = CSP_CERT_STATE_EXPIRED;
         add_key(s, make_key(22, CSP_ALG_GOST_SIGN, 0x52, CSP_CERT_STATE_EXPIRED));
       },
       [](TSCSP& t) { return t.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false); }, 0,
       [](const FakeCspScenario& s) { EXPECT_EQ(s.make_current_calls, 0u); }},
      {"the later-starting key wins, whatever the order (Cyrillic name, 8-bit)",
       [](FakeCspScenario& s) {
         // Handle 23 starts in 2023 and wins over 22 (2020), 24 (2021) and the first key (2000).
         // It stands in the middle, so neither a first-match nor a last-match rule would pass.
         // Handles 25, 26 and 27 start later but are out: one is Bob's, one ended in 2020 and one
         // starts in 2098.
         add_key(s, make_key(22, CSP_ALG_GOST_SIGN, 0x52, CSP_CERT_STATE_VALID, kAliceDn, "20200101000000Z"));
         add_key(s, make_key(23, CSP_ALG_GOST_SIGN, 0x53, CSP_CERT_STATE_VALID, kAliceDn, "20230101000000Z"));
         add_key(s, make_key(24, CSP_ALG_GOST_SIGN, 0x54, CSP_CERT_STATE_VALID, kAliceDn, "20210101000000Z"));
         add_key(s, make_key(25, CSP_ALG_GOST_SIGN, 0x55, CSP_CERT_STATE_VALID, kBobDn, "20240101000000Z"));
         add_key(s, make_key(26, CSP_ALG_GOST_SIGN, 0x56, CSP_CERT_STATE_VALID, kAliceDn, "20240101000000Z",
                             "20200101000000Z"));  // expired
         add_key(s, make_key(27, CSP_ALG_GOST_SIGN, 0x57, CSP_CERT_STATE_VALID, kAliceDn, "20980101000000Z"));
       },
       [](TSCSP& t) { return t.OpenForOwner("alice", kAliceDn, nullptr, nullptr, nullptr, nullptr, false, false); },
       0,
       [](const FakeCspScenario& s) {
         EXPECT_EQ(s.current_signature, 23u);
         // Handle 11 is the owner's one exchange key, so it stays current although the signature
         // key moves.
         EXPECT_EQ(s.current_exchange, 11u);
       }},
      {"the owner's name given as UTF-8 matches the 8-bit subject",
       [](FakeCspScenario&) {},
       [](TSCSP& t) {
         return t.OpenForOwner("alice", kAliceDnUtf8, nullptr, nullptr, nullptr, nullptr, false, false);
       },
       0, [](const FakeCspScenario& s) { EXPECT_EQ(s.set_key_id_calls, 2u); }},
      {"on equal starts the later record wins",
       [](FakeCspScenario& s) {
         // Handles 11 and 12 have the same owner and the same start in 2000, so position alone
         // decides, and 12 comes second.
         add_key(s, make_key(12, CSP_ALG_GOST_EXCHANGE, 0xE2, CSP_CERT_STATE_VALID, kAliceDn));
       },
       [](TSCSP& t) { return t.OpenForOwner("alice", kAliceDn, nullptr, nullptr, nullptr, nullptr, false, false); },
       0, [](const FakeCspScenario& s) { EXPECT_EQ(s.current_exchange, 12u); }},
      {"no key of the owner: 110",
       [](FakeCspScenario&) {},
       [](TSCSP& t) { return t.OpenForOwner("alice", kBobDn, nullptr, nullptr, nullptr, nullptr, false, false); },
       kCspOwnerKeys, [](const FakeCspScenario& s) { EXPECT_EQ(s.set_key_id_calls, 0u); }},
      {"an owner with a signature key but no exchange key: 110",
       [](FakeCspScenario& s) { std::strcpy(s.keys[0].subject, kBobDn); },
       [](TSCSP& t) { return t.OpenForOwner("alice", kAliceDn, nullptr, nullptr, nullptr, nullptr, false, false); },
       kCspOwnerKeys, [](const FakeCspScenario&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reloading the module gives each case an empty scenario with counters at zero. It must come
    // before load_with_keys, and the reference s belongs to this round only.
    csp_unload_module();
    FakeCspScenario& s = load_with_keys();
    c.setup(s);
    TSCSP session;
    EXPECT_EQ(c.open(session), c.result);
    // Runs while the session is still open, so what is checked is the effect of the opening and
    // not of the release.
    c.check(s);
  }
}

TEST_F(FakeProvider, OwnerChoiceCodes) {
  FakeCspScenario& s = load_with_keys();
  TSCSP session;
  // Opening with "sn=" runs neither repair nor owner choice, so the keys are exactly as the
  // scenario set them when the function is called directly.
  ASSERT_EQ(session.Open("alice?sn=1", nullptr, nullptr, nullptr, nullptr, false, false), 0);
  const csp_prov_t ctx = session.main_context();
  EXPECT_EQ(csp_select_keys_by_owner(ctx, kAliceDn), 0);
  EXPECT_EQ(csp_select_keys_by_owner(ctx, kBobDn), kCspNoOwnerKey);
  s.keys[0].not_after[0] = '\0';  // unreadable end of validity is an empty text here: it is in the past
  EXPECT_EQ(csp_select_keys_by_owner(ctx, kAliceDn), kCspNoOwnerKey);
  // The exchange key still has its empty end date, so no key pair of the owner is complete. That a
  // different code comes back shows that an unreadable current key is reported ahead of a missing
  // owner key.
  s.current_signature = 0;
  EXPECT_EQ(csp_select_keys_by_owner(ctx, kAliceDn), kCspGetUserKeyFailed);
  s.current_signature = 21;
  // The current signature handle was restored first; otherwise this call would repeat the code
  // above instead of testing an empty list.
  s.key_count = 0;
  EXPECT_EQ(csp_select_keys_by_owner(ctx, kAliceDn), kCspNoOwnerKey);
}

TEST_F(FakeProvider, SelectExchangeKey) {
  FakeCspScenario& s = load_with_keys();
  add_key(s, make_key(12, CSP_ALG_GOST_EXCHANGE, 0xE2, CSP_CERT_STATE_VALID, kAliceDn));
  TSCSP session;
  ASSERT_EQ(session.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false), 0);
  // Counted after Open, so that just the writes of SelectExchangeKey are compared.
  const uint32_t writes = s.set_key_id_calls;

  uint8_t id[32];
  std::memset(id, 0xE1, sizeof id);  // the current one
  EXPECT_EQ(session.SelectExchangeKey(id, sizeof id), 0);
  EXPECT_EQ(s.set_key_id_calls, writes);  // nothing written

  std::memset(id, 0xE2, sizeof id);
  EXPECT_EQ(session.SelectExchangeKey(id, sizeof id), 0);
  EXPECT_EQ(s.set_key_id_calls, writes + 1);
  // The session's own handle has to follow the change, since later operations use the handle it
  // holds.
  EXPECT_EQ(session.exchange_key(), 12u);

  std::memset(id, 0x99, sizeof id);  // no such key
  EXPECT_EQ(session.SelectExchangeKey(id, sizeof id), kCspWriteKeyParam);

  TSCSP verify_only;
  ASSERT_EQ(verify_only.Open(nullptr, nullptr, nullptr, nullptr, nullptr, false, false), 0);
  // A verify-only session has no exchange key to start from, so the call ends with 158 before it
  // gets to writing an identifier.
  EXPECT_EQ(verify_only.SelectExchangeKey(id, sizeof id), kCspGetUserKey);
}

TEST_F(FakeProvider, WrapSessionKeyStopsAtADamagedBlob) {
  FakeCspScenario& s = load_with_keys();
  TSCSP session;
  ASSERT_EQ(session.Open("alice", nullptr, nullptr, nullptr, nullptr, true, false), 0);

  uint8_t good[CSP_PUBLIC_BLOB_LEN] = {0x04, 0x40};
  // The fake recognises a damaged blob by its first byte; the remaining bytes are zero.
  uint8_t damaged[CSP_PUBLIC_BLOB_LEN] = {FAKE_CSP_DAMAGED_BLOB};
  const uint8_t* blobs[] = {good, damaged, good};
  const uint32_t lens[] = {sizeof good, sizeof damaged, sizeof good};
  std::vector<uint8_t> out_bytes(3 * kCspBlobBufferSize);
  uint8_t* out[] = {&out_bytes[0], &out_bytes[kCspBlobBufferSize], &out_bytes[2 * kCspBlobBufferSize]};
  uint32_t out_lens[] = {kCspBlobBufferSize, kCspBlobBufferSize, kCspBlobBufferSize};

  EXPECT_EQ(session.WrapSessionKey(blobs, lens, 3, out, out_lens), kCspImportKey);
  EXPECT_EQ(out_lens[0], CSP_SIMPLE_BLOB_LEN);  // the first output was written
  EXPECT_EQ(out_lens[1], kCspBlobBufferSize);
  // The third blob is good, so a count of 1 proves that the loop stopped at the second one and did
  // not skip it and go on.
  EXPECT_EQ(s.exports_done, 1u);
  EXPECT_EQ(s.imported_live, 0u);  // every imported key destroyed

  EXPECT_EQ(session.WrapSessionKey(blobs, lens, 0, out, out_lens), kCspBadParams);
  TSCSP no_key;
  ASSERT_EQ(no_key.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false), 0);
  // The session is open but was not asked to make a session key, hence 155. The next one was never
  // opened, and the lack of a context is reported first, as 153.
  EXPECT_EQ(no_key.WrapSessionKey(blobs, lens, 1, out, out_lens), kCspNoSessionKey);
  TSCSP closed;
  EXPECT_EQ(closed.WrapSessionKey(blobs, lens, 1, out, out_lens), kCspNoContext);
}

TEST_F(FakeProvider, OperationCodesWithoutContextOrObjects) {
  load_with_keys();
  TSCSP t;
  uint8_t buf[64] = {1};
  uint32_t len = sizeof buf;
  EXPECT_EQ(t.HashData(false, buf, 1), kCspNoContext);
  EXPECT_EQ(t.SignData(buf, 1, buf, &len), kCspNoContext);
  EXPECT_EQ(t.Encrypt(buf, 1, false), kCspNoContext);
  EXPECT_EQ(t.Decrypt(buf, 1, false), kCspNoContext);
  EXPECT_EQ(t.ImportSessionKey(buf, 1, buf, 1), kCspNoContext);
  // Unlike the calls above, this one reports the missing key, 158, and not the missing context.
  EXPECT_EQ(t.MakeRequestBlob(0, buf, &len), kCspGetUserKey);

  ASSERT_EQ(t.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false), 0);
  EXPECT_EQ(t.HashData(false, buf, 1), kCspNoHash);
  EXPECT_EQ(t.GetHashValue(false, buf, &len), kCspNoHash);
  EXPECT_EQ(t.Encrypt(buf, 1, false), kCspNoSessionKey);
  // The length is checked before the session key: this session has none, yet the answer is 152 and
  // not 155.
  EXPECT_EQ(t.Encrypt(buf, 0, false), kCspBadParams);
  // An absent wrapped key is a bad parameter, while an absent sender key, below, counts as a
  // failed import. Callers see 152 for the first and 160 for the second.
  EXPECT_EQ(t.ImportSessionKey(nullptr, 0, buf, 1), kCspBadParams);
  EXPECT_EQ(t.ImportSessionKey(buf, 1, buf, 0), kCspImportKey);  // no sender key to import
  EXPECT_EQ(t.ImportSessionKey(buf, 1, nullptr, 0), kCspImportKey);
  EXPECT_EQ(t.StartHash(false), 0);
  EXPECT_EQ(t.HashData(false, buf, 1), 0);
  // A digest is running in the main context, but the flag asks for the other one. The context
  // asked for is checked first, so the result is 153 and not 154.
  EXPECT_EQ(t.HashData(true, buf, 1), kCspNoContext);  // no verify-only context yet
  len = 16;
  EXPECT_EQ(t.GetHashValue(false, buf, &len), kCspBadParams);  // less than 32 bytes of room
  len = sizeof buf;
  // The refused call just before did not use up the digest: with enough room the value can still
  // be read.
  EXPECT_EQ(t.GetHashValue(false, buf, &len), 0);
  EXPECT_EQ(len, 32u);
  // The verify-only context is made on demand.
  EXPECT_EQ(t.StartHash(true), 0);
  EXPECT_NE(t.verify_context(), 0u);
  uint8_t bad_signature[64];
  // The fake rejects a signature of 0xFF bytes, which gives a failed check with a signer key that
  // imports. The call after it damages the key instead and stops at the import.
  std::memset(bad_signature, 0xFF, sizeof bad_signature);
  uint8_t pub[CSP_PUBLIC_BLOB_LEN] = {0x04, 0x40};
  EXPECT_EQ(t.VerifyData(buf, 1, bad_signature, sizeof bad_signature, pub, sizeof pub), kCspVerifySignature);
  uint8_t damaged[CSP_PUBLIC_BLOB_LEN] = {FAKE_CSP_DAMAGED_BLOB};
  EXPECT_EQ(t.VerifyData(buf, 1, buf, 64, damaged, sizeof damaged), kCspImportKey);
}

TEST_F(FakeProvider, RequestBlobKeepsTheSessionKeys) {
  FakeCspScenario& s = load_with_keys();
  TSCSP t;
  ASSERT_EQ(t.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false), 0);
  uint8_t blob[kCspBlobBufferSize];
  uint32_t len = sizeof blob;
  ASSERT_EQ(t.MakeRequestBlob(1, blob, &len), 0);
  EXPECT_EQ(len, CSP_REQUEST_BLOB_LEN);
  // Two keys were there from the start, so the new one is keys[2], and its kind shows that 1 asked
  // for a signature key.
  EXPECT_EQ(s.key_count, 3u);  // a new key in the container
  EXPECT_EQ(s.keys[2].kind, CSP_ALG_GOST_SIGN);
  EXPECT_EQ(t.MakeRequestBlob(2, blob, &len), kCspBadParams);
}

// The build's own provider, found through the build's machine hive.
class SoftProvider : public ::testing::Test {
 protected:
  // A fake module may still be loaded from the tests above. Without this the loader would keep it
  // and the software provider would not be reached.
  void SetUp() override { csp_unload_module(); }
  void TearDown() override { csp_unload_module(); }
  testing_support::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(SoftProvider, VerifyOnlySessionHashesAndCiphers) {
  char path[kCspImagePathSize];
  ASSERT_EQ(csp_read_image_path(path), 0);
  EXPECT_EQ(fs::path(path), lib_file("softcsp.so"));

  TSCSP t;
  // Even a verify-only context can hold a session key and a digest; here it is the session's main
  // context, so the calls below pass false.
  ASSERT_EQ(t.Open(nullptr, nullptr, nullptr, nullptr, nullptr, true, true), 0);
  const std::string text = "member data of some length, enough for two cipher blocks";
  ASSERT_EQ(t.HashData(false, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  uint8_t value[32];
  uint32_t len = sizeof value;
  ASSERT_EQ(t.GetHashValue(false, value, &len), 0);
  EXPECT_EQ(len, 32u);
  // The same digest through the verify-only hash.
  ASSERT_EQ(t.StartHash(true), 0);
  ASSERT_EQ(t.HashData(true, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  uint8_t again[32];
  len = sizeof again;
  ASSERT_EQ(t.GetHashValue(true, again, &len), 0);
  // The two digests ran in different contexts over the same text, so equal values show that the
  // context does not enter into the result.
  EXPECT_EQ(0, std::memcmp(value, again, 32));
  // Reading the value ends the hash.
  EXPECT_EQ(t.HashData(true, value, 1), kCspHashData);
  EXPECT_NE(csp_provider_error(t.main_context()), 0u);

  // Pieces encrypted as one message decrypt as one message after "final".
  std::string data = text;
  auto* p = reinterpret_cast<uint8_t*>(data.data());
  // The text has 56 bytes, encrypted as 10 + 46 and decrypted below as 25 + 31. None of these cuts
  // needs to fall on a cipher block, and the two sides need not cut alike.
  ASSERT_EQ(t.Encrypt(p, 10, false), 0);
  ASSERT_EQ(t.Encrypt(p + 10, data.size() - 10, false), 0);
  uint8_t scratch = 0;
  // The final call needs at least one byte, so a spare one ends the message as byte 57. The
  // decryption passes the same byte last, which brings both directions to the end of the message.
  ASSERT_EQ(t.Encrypt(&scratch, 1, true), 0);
  EXPECT_NE(data, text);
  ASSERT_EQ(t.Decrypt(p, 25, false), 0);
  ASSERT_EQ(t.Decrypt(p + 25, data.size() - 25, false), 0);
  ASSERT_EQ(t.Decrypt(&scratch, 1, true), 0);
  EXPECT_EQ(data, text);
}

TEST_F(SoftProvider, MissingContainerAndProviderError) {
  TSCSP t;
  EXPECT_EQ(t.Open("nobody", nullptr, nullptr, nullptr, nullptr, false, false), kCspAcquireContext);
  // The failed Open left no context to ask about, so the reason is read with a zero handle.
  EXPECT_NE(csp_provider_error(0), 0u);
  EXPECT_GE(csp_provider_error_word(), 0);
}

}  // namespace
}  // namespace quenby

// Start-up state: the process-wide objects and the client identification
// text, from files with and without version notes.
#include "exports/library_state.h"

#include <gtest/gtest.h>

#include "exports/handle_list.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/version_note.h"
#include "provider/cert_cache.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;

// Checks the client identification text and the process-wide objects against the libraries in the
// application's "lib" folder. Expected texts are put together from the versions read out of those
// same libraries, so a version bump needs no edit here. The registry tests work inside scoped
// registries, and the last test compares addresses and values before and after a second start-up
// run.
fs::path lib_dir() { return testing_support::app_dir() / "lib"; }

// A file without a note gives an empty string, so a test that builds an expected text from it
// asserts the version first.
std::string version_of(const fs::path& f) {
  auto note = platform::read_version_note(f);
  return note ? note->version : std::string();
}

TEST(ClientIdentification, PiecesFromVersionNotes) {
  const fs::path library = lib_dir() / "libquenby.so", provider = lib_dir() / "softcsp.so";
  const std::string lib_version = version_of(library), csp_version = version_of(provider);
  ASSERT_FALSE(lib_version.empty());
  ASSERT_FALSE(csp_version.empty());
  testing_support::TempDir dir;
  const fs::path plain = dir / "plain-program";
  testing_support::write_file(plain, "no version note in here");
  // A version note that is too long for its piece.
  const fs::path long_note = dir / "long-note";
  // The literal is split before "description" because a hex escape takes in every hex digit that
  // follows: joined up, the "d" and "e" would become part of the \x01 escape.
  testing_support::write_file(long_note, std::string("\x01PELMORA-VERSION-NOTE\x01") + std::string(31, '9') + "\x01" +
                                              "description\x01");

  // A source without a version loses its whole piece, label and leading space included, and the
  // others keep the order APP, LIB, CSP.
  struct Case {
    const char* what;
    fs::path app, lib, csp;
    std::string text;
  } cases[] = {
      {"all three", library, library, provider,
       " APP=[" + lib_version + "] LIB=[" + lib_version + "] CSP=[" + csp_version + "]"},
      {"host program without a note", plain, library, provider, " LIB=[" + lib_version + "] CSP=[" + csp_version + "]"},
      {"no provider", library, library, fs::path(), " APP=[" + lib_version + "] LIB=[" + lib_version + "]"},
      {"missing files", dir / "missing", fs::path(), dir / "missing", ""},
      {"long version", long_note, fs::path(), fs::path(), " APP=[" + std::string(31, '9') + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = build_client_identification(c.app, c.lib, c.csp);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), kClientIdentificationMax);
  }
}

TEST(ClientIdentification, ProviderPieceFollowsTheRegistry) {
  // This test program has no version note of its own: only the provider's
  // piece can appear, and only while the provider is registered.
  const fs::path self = platform::self_executable();
  // With a note of its own, this program would add APP and LIB pieces and both expectations below
  // would fail.
  ASSERT_TRUE(version_of(self).empty());
  {
    // The inner block ends this registry's life before the second one is set up.
    testing_support::ScopedRegistry empty;
    EXPECT_EQ(build_client_identification(self, self, fs::path()), "");
    char path[kCspImagePathSize];
    EXPECT_NE(csp_read_image_path(path), 0);
  }
  testing_support::ScopedRegistry registry;
  ASSERT_TRUE(platform::Registry::set_string(platform::Hive::LocalMachine, CSP_REGISTRY_KEY, CSP_REGISTRY_PATH_VALUE,
                                             (lib_dir() / "softcsp.so").string()));
  char path[kCspImagePathSize];
  ASSERT_EQ(csp_read_image_path(path), 0);
  EXPECT_EQ(build_client_identification(self, self, csp_module_file(path)),
            " CSP=[" + version_of(lib_dir() / "softcsp.so") + "]");
}

TEST(LibraryState, ProcessObjectsExistOnce) {
  // The start-up steps have run when the test program was loaded; running
  // them again changes nothing.
  TCrtVerify* verify = &process_crt_verify();
  TCertCache* cache = &process_cert_cache();
  const std::string text = ClientIdentification();
  // Pointers and text were taken before this call, so a rebuilt object would show up as a changed
  // address or value.
  library_attach();
  EXPECT_EQ(&process_crt_verify(), verify);
  EXPECT_EQ(&process_cert_cache(), cache);
  EXPECT_EQ(cache->lifetime(), 3600u);
  EXPECT_EQ(ClientIdentification(), text);
  EXPECT_EQ(&ClientIdentification(), &ClientIdentification());
  EXPECT_EQ(archive_handles().Count(), 0);
  EXPECT_EQ(store_handles().Count(), 0);
  EXPECT_EQ(process_crt_verify().HasCa(), 0);

  failed_lookup_hosts().push("store.example");
  EXPECT_TRUE(failed_lookup_hosts().contains("store.example"));
  // The host list is shared by the process, so the entry must not stay behind for later tests.
  failed_lookup_hosts().clear();
}

}  // namespace
}  // namespace quenby

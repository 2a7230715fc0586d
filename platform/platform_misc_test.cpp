// Errors, clock, system information and version notes.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/pump.h"
#include "platform/system_info.h"
#include "platform/testing/test_support.h"
#include "platform/version_note.h"

namespace {

// Several errno values may share one number: EACCES and EPERM both give 5, so the mapping cannot
// be run backwards. File errors and socket errors have separate tables and separate functions.
TEST(Errors, ErrnoMapsToTheSystemsNumbers) {
  struct Case {
    int err;
    unsigned win;
  } win[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {ETXTBSY, 32}, {EEXIST, 183}, {ENOSPC, 112}};
  for (auto c : win) EXPECT_EQ(platform::win_error_from_errno(c.err), c.win) << c.err;
  struct Case2 {
    int err;
    unsigned wsa;
  } wsa[] = {{ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EHOSTUNREACH, 10065},
             {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {ENOTCONN, 10057}, {EADDRINUSE, 10048}};
  for (auto c : wsa) EXPECT_EQ(platform::wsa_error_from_errno(c.err), c.wsa) << c.err;
  // Resolver failures have their own EAI_ codes, which are not errno values and so need their own
  // mapping.
  EXPECT_EQ(platform::wsa_error_from_gai(EAI_NONAME), 11001u);
  // The call must both return the mapped number and store it, so the next line has to read the
  // same 5 back.
  EXPECT_EQ(platform::set_last_error_from_errno(EACCES), 5u);
  EXPECT_EQ(platform::last_error(), 5u);
}

// Milliseconds since 1970: whole seconds 1700000000 with 123 left over, so the test can tell
// division from remainder.
int64_t fixed_clock() { return 1700000000123; }

TEST(Clock, InjectableAndLocalTimeFollowsTz) {
  platform::set_clock_for_tests(fixed_clock);
  EXPECT_EQ(platform::now_seconds(), 1700000000);
  EXPECT_EQ(platform::now_millis() % 1000, 123);
  // Null brings the real clock back; with the fixed one left in, the check below would compare
  // 1700000000 with itself and fail.
  platform::set_clock_for_tests(nullptr);
  EXPECT_GT(platform::now_seconds(), 1700000000);

  // Offsets are seconds east of UTC. Berlin moves from 3600 in January to 7200 in July, so it
  // alone expects daylight saving; Moscow and Omsk keep one offset all year.
  struct Zone {
    const char* tz;
    int64_t january, july;
    bool dst;
  } zones[] = {{"UTC", 0, 0, false},
               {"Europe/Moscow", 10800, 10800, false},
               {"Europe/Berlin", 3600, 7200, true},
               {"Asia/Omsk", 21600, 21600, false}};
  for (const auto& z : zones) {
    // The variable goes back at the end of each round, so the zone must be reloaded after every
    // change to TZ.
    testing_support::ScopedEnv tz("TZ", z.tz);
    platform::reload_time_zone();
    EXPECT_EQ(platform::utc_offset_at(1704110400), z.january) << z.tz;  // 2024-01-01 12:00 UTC
    EXPECT_EQ(platform::utc_offset_at(1719835200), z.july) << z.tz;     // 2024-07-01 12:00 UTC
    EXPECT_EQ(platform::zone_has_dst(), z.dst) << z.tz;
  }
  // The last ScopedEnv is gone by now, so this loads the zone the process started with for the
  // tests that follow.
  platform::reload_time_zone();
}

TEST(SystemInfo, DiskSpaceAndProcesses) {
  auto free = platform::free_disk_space("/tmp");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(platform::free_disk_space("/no/such/folder").has_value());
  std::string self = platform::self_executable().filename().string();
  // This process counts itself, and other copies may be running, so the test asks for at least
  // one.
  EXPECT_GE(platform::count_processes(self), 1);
  EXPECT_EQ(platform::count_processes("no-such-program-name"), 0);
}

TEST(VersionNote, ReadsTheNoteOfOurBinaries) {
  auto note = platform::read_version_note(testing_support::app_dir() / "lib" / "libquenby.so");
  ASSERT_TRUE(note.has_value());
  // Only the prefix is compared, so the last part of the version may change from build to build.
  EXPECT_EQ(note->version.substr(0, 4), "5.0.");
  EXPECT_FALSE(note->description.empty());
  EXPECT_EQ(note->fileName, "libquenby.so");
  // A file without a note (this test program's reader code holds the marker,
  // but no note) has none.
  EXPECT_FALSE(platform::read_version_note(platform::self_executable()).has_value());
  EXPECT_FALSE(platform::read_version_note("/no/such/file").has_value());
}

TEST(VersionNote, OtherFilesAreSearchedAcrossBlocks) {
  testing_support::TempDir dir;
  // The pieces are joined at run time because a hex escape takes every hex digit after it: "\x01"
  // written straight before "7" would become one escape.
  const std::string note = std::string("\x01PELMORA-VERSION-NOTE\x01") + "7.1.2.0\x01" + "Tool\x01";
  // A null version means no note may be found. The marker is 22 bytes long and the first case puts
  // 1048556 bytes before it, so the megabyte line falls 20 bytes into the marker. A lost end mark
  // after the description voids the note, while one after the file name only leaves that name
  // empty.
  struct Case {
    const char* what;
    std::string bytes;
    const char* version;
    const char* fileName = "";
  } cases[] = {
      // The reader takes a megabyte at a time: a note across that line.
      {"across a block", std::string((1u << 20) - 20, 'x') + note + "tail", "7.1.2.0"},
      {"broken first", std::string("\x01PELMORA-VERSION-NOTE\x01") + "1.0\x01" + std::string(300, 'd') + "\x01" + note,
       "7.1.2.0"},
      {"cut at the end", note.substr(0, note.size() - 1), nullptr},
      {"with its file name", note + "\x02tool.bin\x01", "7.1.2.0", "tool.bin"},
      {"file name not ended", note + "\x02tool.bin", "7.1.2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / "file";
    testing_support::write_file(file, c.bytes);
    const auto got = platform::read_version_note(file);
    // Stops here on a mismatch, since the lines below dereference the result.
    ASSERT_EQ(got.has_value(), c.version != nullptr);
    if (c.version) {
      EXPECT_EQ(got->version, c.version);
      EXPECT_EQ(got->description, "Tool");
      EXPECT_EQ(got->fileName, c.fileName);
    }
  }
}

int g_pumps = 0;
// The hook is a plain function pointer with no argument, so the count has to live in a global.
void count_pump() { ++g_pumps; }

TEST(Pump, HookRunsOnlyWhenSet) {
  platform::pump();
  EXPECT_EQ(g_pumps, 0);
  platform::set_message_pump(count_pump);
  platform::pump();
  platform::pump();
  platform::set_message_pump(nullptr);
  platform::pump();
  EXPECT_EQ(g_pumps, 2);
}

}  // namespace

namespace {

TEST(TestEnvironment, BuildLocationsReachTheTests) {
  // Every test program knows where the checkout, the build and build/app are.
  EXPECT_TRUE(std::filesystem::exists(testing_support::source_dir() / "CMakeLists.txt"));
  EXPECT_TRUE(std::filesystem::exists(testing_support::binary_dir() / "CMakeCache.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(testing_support::app_dir() / "lib"));
  // app_dir() falls back to a default when this variable is missing, so the checks above could
  // pass without it.
  EXPECT_NE(std::getenv("PELMORA_APP_DIR"), nullptr);
}

void peer_not_found() { QUENBY_PEER_MISSING() << "frobnicator is not installed"; }

TEST(TestSupport, AMissingPeerFailsWherePeersAreRequired) {
  testing_support::ScopedEnv required("QUENBY_REQUIRE_PEERS", "1");
  EXPECT_TRUE(testing_support::peers_required());
  EXPECT_FATAL_FAILURE(peer_not_found(), "frobnicator is not installed");
  // Laid over the first override; destruction runs in reverse, so "1" comes back first and then
  // the value from before the test.
  testing_support::ScopedEnv off("QUENBY_REQUIRE_PEERS", "0");
  EXPECT_FALSE(testing_support::peers_required());
}

}  // namespace

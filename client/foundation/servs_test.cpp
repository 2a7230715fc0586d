/*
 * Checks how TServs loads service modules from a folder, passes calls to them and releases them.
 * The ServsTest cases copy prebuilt modules into a temporary folder, hand folder and file name to
 * Load, and compare its code with the host's count and what the dynamic loader still holds. The
 * ServsAdd case needs no files: it registers a function of this program and reads from g_seen what
 * the host passed to it.
 */
#include "foundation/servs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

fs::path test_module(const char* kind) {
  return testing_support::binary_dir() / "tests" / "service_modules" / (std::string(kind) + ".srv");
}

// A folder of module files under the names the loader must tell apart.
class ServsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needs a file system that tells case apart: copy_file refuses an existing target, so with
    // folded names the second copy would throw.
    fs::copy_file(test_module("echo"), dir_ / "X.SRV");
    fs::copy_file(test_module("echo"), dir_ / "x.srv");
    fs::copy_file(test_module("echo"), dir_ / "a.sr");
    fs::copy_file(test_module("echo"), dir_ / "m.dll");
    fs::copy_file(test_module("nocall"), dir_ / "nocall.srv");
    fs::copy_file(test_module("noname"), dir_ / "noname.srv");
    fs::create_directory(dir_ / "sub.srv");
    testing_support::write_file(dir_ / "text.srv", "not a module");
  }

  std::string folder() const { return dir_.path().string(); }
  // How often the module file's CallService was reached.
  int calls(const char* file) const {
    // Loading again is expected to reach the image the host already holds, so the counter is the
    // one its calls raised; ask while the host still has the module loaded.
    platform::Module m;
    EXPECT_TRUE(m.load(dir_ / file));
    auto* n = static_cast<int*>(m.symbol("test_calls"));
    return n ? *n : -1;
  }
  bool loaded(const char* file) const {
    // RTLD_NOLOAD gives a handle only for a module already in the process, but that handle adds a
    // reference; dlclose gives it back, so asking does not keep the module loaded.
    void* h = dlopen((dir_ / file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

  TempDir dir_;
};

TEST_F(ServsTest, LoadCodes) {
  TServs servs(1);
  const std::string f = folder();
  struct Case {
    const char* folder;
    const char* file;
    int code;
  };
  const std::string missing_dir = f + "/nothere";
  // The rows also pin the order of the checks. "b.sr" is absent and has a short extension, yet
  // gives 6, so existence is tested before the extension; the present "a.sr" gives 8. ".x.srv" is
  // absent too but gives 3, so the leading dot is refused earlier still.
  const Case cases[] = {
      {nullptr, "x.srv", 1},         {"", "x.srv", 1},           {f.c_str(), nullptr, 2},
      {f.c_str(), "", 2},            {f.c_str(), ".x.srv", 3},   {missing_dir.c_str(), "x.srv", 4},
      {f.c_str(), "missing.srv", 6}, {f.c_str(), "b.sr", 6},     {f.c_str(), "sub.srv", 7},
      {f.c_str(), "a.sr", 8},        {f.c_str(), "m.dll", 9},    {f.c_str(), "text.srv", 10},
      {f.c_str(), "noname.srv", 11}, {f.c_str(), "nocall.srv", 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(servs.Load(c.folder, c.file), c.code) << (c.folder ? c.folder : "(null)") << " "
                                                    << (c.file ? c.file : "(null)");
  EXPECT_EQ(servs.Count(), 0);
  EXPECT_FALSE(loaded("noname.srv"));
  EXPECT_FALSE(loaded("nocall.srv"));
}

TEST_F(ServsTest, UpperCaseExtensionLoadsLikeLowerCase) {
  TServs upper(1), lower(1);
  EXPECT_EQ(upper.Load(folder().c_str(), "X.SRV"), 0);
  EXPECT_EQ(lower.Load(folder().c_str(), "x.srv"), 0);
  EXPECT_EQ(upper.Count(), 1);
  EXPECT_EQ(lower.Count(), 1);
}

TEST_F(ServsTest, SamePathTwiceWithOrWithoutTrailingBackslash) {
  TServs servs(1);
  EXPECT_EQ(servs.Load(folder().c_str(), "x.srv"), 0);
  EXPECT_EQ(servs.Load(folder().c_str(), "x.srv"), 5);
  EXPECT_EQ(servs.Load((folder() + "\\").c_str(), "x.srv"), 5);
  EXPECT_EQ(servs.Count(), 1);
}

TEST_F(ServsTest, OneServiceNameInTwoFilesUnloadsTheSecond) {
  TServs servs(1);
  EXPECT_EQ(servs.Load(folder().c_str(), "x.srv"), 0);
  EXPECT_EQ(servs.Load(folder().c_str(), "X.SRV"), 13);
  EXPECT_EQ(servs.Count(), 1);
  EXPECT_TRUE(loaded("x.srv"));
  EXPECT_FALSE(loaded("X.SRV"));
}

TEST_F(ServsTest, DestructorUnloadsModules) {
  {
    TServs servs(1);
    ASSERT_EQ(servs.Load(folder().c_str(), "x.srv"), 0);
    EXPECT_TRUE(loaded("x.srv"));
  }
  EXPECT_FALSE(loaded("x.srv"));
}

TEST_F(ServsTest, CallStateMachine) {
  TServs servs(1);
  ASSERT_EQ(servs.Load(folder().c_str(), "x.srv"), 0);
  EXPECT_EQ(servs.Call("ECHO", 4029, 0, nullptr), 0);  // before the start
  EXPECT_EQ(servs.Call("ECHO", 4026, 0, nullptr), 0);
  EXPECT_EQ(calls("x.srv"), 0);
  EXPECT_EQ(servs.Call("echo", 4025, 0, nullptr), 0);  // names are exact
  EXPECT_EQ(servs.Call("ECHO", 4025, 0, nullptr), 77);
  EXPECT_EQ(servs.Call("ECHO", 4025, 0, nullptr), 0);  // a second start
  // Just the accepted start was passed on: the calls before it, the one with the wrong case and
  // the second start returned 0 without reaching the module.
  EXPECT_EQ(calls("x.srv"), 1);
  EXPECT_EQ(servs.Call("ECHO", 4029, 0, nullptr), 4029);
  EXPECT_EQ(servs.Call("ECHO", 4028, 0, nullptr), 4028);
  EXPECT_EQ(servs.Call("ECHO", 4029, 0, nullptr), 0);  // after the stop
  EXPECT_EQ(calls("x.srv"), 3);
  EXPECT_EQ(servs.Call("ECHO", 4025, 0, nullptr), 77);  // started again
  EXPECT_EQ(servs.Call("ECHO", 4026, 0, nullptr), 4026);
  EXPECT_EQ(calls("x.srv"), 5);
}

// A service in this program: records what the host passes.
struct Seen {
  intptr_t context = 0;
  int32_t command = 0;
  intptr_t argument = 0;
  void* data = nullptr;
};
Seen g_seen;
intptr_t g_start_result = 0;
intptr_t recording_service(intptr_t context, int32_t command, intptr_t argument, void* data) {
  g_seen = {context, command, argument, data};
  return command == 4025 ? g_start_result : 5;
}

TEST(ServsAdd, ContextForStartInstanceAfterwards) {
  TServs servs(1234);
  EXPECT_EQ(servs.Add("REC", recording_service, platform::Module{}, "p"), 0);
  EXPECT_EQ(servs.Add("REC", recording_service, platform::Module{}, "q"), 1);
  EXPECT_EQ(servs.Count(), 1);

  g_start_result = 0;  // a start that answers 0 leaves the service stopped
  EXPECT_EQ(servs.Call("REC", 4025, 99, &g_seen), 0);
  EXPECT_EQ(g_seen.context, 1234);
  EXPECT_EQ(g_seen.argument, 99);
  // Cleared so that a command of 0 below proves the service was not called, rather than showing
  // the earlier start.
  g_seen = {};
  EXPECT_EQ(servs.Call("REC", 4029, 0, nullptr), 0);
  EXPECT_EQ(g_seen.command, 0);

  // A nonzero start result becomes the context of later calls: 4321 replaces the 1234 given to the
  // constructor.
  g_start_result = 4321;
  EXPECT_EQ(servs.Call("REC", 4025, 0, nullptr), 4321);
  int payload = 0;
  EXPECT_EQ(servs.Call("REC", 4029, 7, &payload), 5);
  EXPECT_EQ(g_seen.context, 4321);
  EXPECT_EQ(g_seen.command, 4029);
  EXPECT_EQ(g_seen.argument, 7);
  EXPECT_EQ(g_seen.data, &payload);
  EXPECT_EQ(servs.Call("MISSING", 4029, 0, nullptr), 0);
}

}  // namespace

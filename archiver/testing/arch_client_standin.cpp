// A stand-in for the client in the archive manager's tests: started as the
// client's program file, it records its arguments and working folder, opens
// the client's window "Pelmora 5", writes Status "1" once it is up, and
// answers "arch:sync" as the client does (SynchIsRunning 1 for a moment,
// then 0) before the send returns. Each event goes to standin.log in its
// working folder with the wall time in milliseconds. Ends on "quit" or
// after 60 s.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "common/settings_keys.h"
#include "common/single_start.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Note(const std::string& line) {
  if (std::FILE* f = std::fopen("standin.log", "ab")) {
    std::fprintf(f, "%lld %s\n", static_cast<long long>(NowMs()), line.c_str());
    std::fclose(f);
  }
}

bool SetValue(const char* name, const char* value) {
  return platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, name, value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  Note("args " + args);
  Note("cwd " + std::filesystem::current_path().string());
  Note("status before " + platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey,
                                                         common::kStatus)
                               .value_or("none"));
  Note(std::string("sid ") + (::getsid(0) == ::getpid() ? "own" : "inherited"));
  bool quit = false;
  platform::WindowEndpoint endpoint;
  const bool open = endpoint.open(common::kClientWindowTitle, [&](uint32_t, std::string_view text) -> uint32_t {
    if (text.find("quit") != std::string_view::npos) quit = true;
    if (text.find("arch:sync") != std::string_view::npos) {
      Note("arch:sync received");
      SetValue(common::kSynchIsRunning, "1");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      SetValue(common::kSynchIsRunning, "0");
      Note("arch:sync done");
    }
    return 0;
  });
  if (!open) return 2;
  // The window is up a moment before the client reports itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SetValue(common::kStatus, "1");
  Note("status 1");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!quit && std::chrono::steady_clock::now() < end) {
    pollfd p{endpoint.fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) endpoint.serve_pending();
  }
  Note("end");
  return 0;
}

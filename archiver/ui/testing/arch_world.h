// The world of the archive manager's window tests: temporary registry,
// runtime and lock folders, a client folder with the archive manager's
// folder below it (fixtures), and the recording prompter.
#pragma once
#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "archiver/testing/arch_endpoint.h"
#include "archiver/testing/arch_fixtures.h"
#include "archiver/ui/arch_qt.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"

namespace arch_testing {

class ArchWorld {
 public:
  explicit ArchWorld(bool with_database = true, int extra_attached = 0)
      : fixture_(dir_.path(), with_database, extra_attached) {
    archiver::ArchLogSetFolder(fixture_.program);
    archiver::SetArchPrompter(&prompter);
  }
  ~ArchWorld() { archiver::SetArchPrompter(nullptr); }
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& program() const { return fixture_.program; }
  const std::filesystem::path& client() const { return fixture_.client; }
  archiver::RecordingArchPrompter prompter;

 private:
  testing_support::TempDir dir_;
  testing_support::ScopedRegistry registry_;
  testing_support::ScopedEnv run_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
  testing_support::ScopedEnv locks_{"PELMORA_LOCK_DIR", (dir_.path() / "locks").string()};
  ArchFixture fixture_;
};

}  // namespace arch_testing

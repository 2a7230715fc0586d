/*
 * Gives tests temporary folders, environment overrides that undo themselves, build locations, file
 * helpers and a way to run programs with a time limit. The scoped types do their work in the
 * constructor and reverse it in the destructor, so nested ones unwind in the right order. The
 * environment belongs to the whole process, so overrides also reach programs started while they
 * are alive.
 */
#include "platform/testing/test_support.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "quenby-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload reports a failed removal without throwing, which a destructor must not
  // do.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Stays empty when the variable was unset, so the destructor can remove it again instead of
  // leaving an empty value.
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Both overrides use dir_, so it has to be declared before them in the class; they are then also
// undone before the folder is removed.
ScopedRegistry::ScopedRegistry()
    : user_("PELMORA_REGISTRY_ROOT", (dir_.path() / "user").string()),
      machine_("PELMORA_MACHINE_REGISTRY_ROOT", (dir_.path() / "machine").string()) {}

static fs::path env_or(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? fs::path(v) : fallback;
}

fs::path source_dir() { return env_or("QUENBY_SOURCE_DIR", QUENBY_DEFAULT_SOURCE_DIR); }
fs::path binary_dir() { return env_or("QUENBY_BINARY_DIR", QUENBY_DEFAULT_BINARY_DIR); }
fs::path app_dir() { return env_or("PELMORA_APP_DIR", binary_dir() / "app"); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. Nothing
// reserves the port after the close, so use it soon. Gives -1 on failure.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Returns the program's exit code, 127 when it could not be executed, or -1 when a pipe or the
// fork failed or a signal ended it, as the timeout does.
int run_program(const std::vector<std::string>& argv, std::string* out, int timeout_s,
                const std::string& stdin_data) {
  int out_pipe[2], in_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(in_pipe) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(out_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(in_pipe[1]);
    std::vector<char*> args;
    // execvp wants non-const pointers but leaves the text alone; argv keeps the strings alive.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  if (!stdin_data.empty()) (void)!::write(in_pipe[1], stdin_data.data(), stdin_data.size());
  ::close(in_pipe[1]);
  std::string captured;
  // The steady clock is used so that a change of the system time cannot stretch or shorten the
  // limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out_pipe[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes round again, where the deadline check decides.
    if (r <= 0) continue;
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    // End of output comes only when every copy of the write end is closed, which is why the parent
    // closed its own above.
    if (n <= 0) break;
    captured.append(buf, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = captured;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) {
  // The name is passed as $0, not pasted into the script, so the shell does not interpret its
  // characters.
  return run_program({"sh", "-c", "command -v \"$0\" >/dev/null", name}) == 0;
}

bool peers_required() {
  const char* v = std::getenv("QUENBY_REQUIRE_PEERS");
  // Unset, empty and "0" all mean no; any other text means yes.
  return v && *v && std::string(v) != "0";
}

}  // namespace testing_support

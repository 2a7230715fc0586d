// Test helpers for the remote store: the test PKI (built once per build
// folder, its containers copied for each test), and build/bin/teststore run
// as a child process under `timeout`, so it never outlives its test.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/dn_text.h"
#include "platform/cp1251.h"
#include "platform/testing/test_support.h"
#include "provider/testing/test_pki.h"

extern char** environ;

namespace store_testing {

namespace fs = std::filesystem;

inline fs::path bin_dir() { return testing_support::binary_dir() / "bin"; }

// Names as the library's callers give them: 8-bit (Windows-1251).
inline const char* const kAliceDn = "C=RU;O=Test Network;CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0";
inline const char* const kBobDn = "C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2";
inline const char* const kStoreDn =
    "C=RU;O=Test Network;CN=\xD5\xF0\xE0\xED\xE8\xEB\xE8\xF9\xE5 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE9";

struct Party {
  std::string container;
  std::string dn;  // 8-bit
};

// A party of the PKI to act as the store server: the first candidate the
// PKI holds an exchange certificate for (the client finds it through the
// store's files by the Base64 of its serial, "/" and all); an empty
// container when none is there.
inline Party store_server_party(const fs::path& pki) {
  static const std::pair<const char*, const char8_t*> kCandidates[] = {
      {"store", u8"Хранилище сообщений"},      {"directory", u8"Справочник сертификатов"},
      {"bob", u8"Борис Петров"},                {"twopolicies", u8"Две политики"},
      {"noext", u8"Без расширений"},            {"noreason", u8"Без причины"},
      {"removed", u8"Возвращённый"},            {"revoked", u8"Отозванный"}};
  std::map<std::string, std::string> serials;
  std::istringstream index(testing_support::read_file(pki / "index.txt"));
  std::string file, kind, party, key_kind, serial;
  while (index >> file >> kind >> party >> key_kind >> serial)
    if (key_kind == "exchange") serials[party] = serial;
  for (const auto& [name, cn] : kCandidates) {
    if (serials[name].empty()) continue;
    return {name, "C=RU;O=Test Network;CN=" + platform::utf8_to_cp1251(reinterpret_cast<const char*>(cn))};
  }
  return {};
}

// Builds the PKI under the build folder unless a complete one is there and
// copies its containers to `containers`. Returns the PKI folder or empty.
inline fs::path shared_pki(const fs::path& containers, std::string* error) {
  fs::path pki = pki_testing::shared_pki(containers);
  if (pki.empty() && error) *error = "the test PKI could not be made";
  return pki;
}

// A program run under `timeout` with its output in a log file.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const fs::path& log, int limit_s = 120) {
    argv.insert(argv.begin(), {"timeout", "-k", "5", std::to_string(limit_s)});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&pid_, "timeout", &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }
  // True once the program has ended (its code is kept).
  bool ended() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return pid_ <= 0;
  }
  // Waits (bounded) for the program to end by itself; its exit code or -1.
  int wait_exit(int seconds) {
    for (int i = 0; i < seconds * 10 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ended() ? code_ : -1;
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

// Waits (bounded) until something takes connections on 127.0.0.1:port.
inline bool wait_port(int port, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(s);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// build/bin/teststore on an address of 127.x with the PKI's certificates.
class TestStore {
 public:
  TestStore(const fs::path& work, const fs::path& pki, const std::string& script = {},
            const std::string& address = "127.0.0.1", int idle_s = 30, const std::string& container = "store")
      : root_(work / "store-root"), transcript_(work / "transcript.txt"), address_(address) {
    fs::create_directories(root_);
    const fs::path port_file = work / "store.port";
    std::vector<std::string> argv = {(bin_dir() / "teststore").string(),
                                     "--root", root_.string(),
                                     "--address", address,
                                     "--port-file", port_file.string(),
                                     "--certs", pki.string(),
                                     "--transcript", transcript_.string(),
                                     "--idle", std::to_string(idle_s),
                                     "--max-run", "110",
                                     "--container", container};
    if (!script.empty()) {
      testing_support::write_file(work / "faults.txt", script);
      argv.insert(argv.end(), {"--script", (work / "faults.txt").string()});
    }
    process_ = std::make_unique<ChildProcess>(argv, work / "teststore.log");
    for (int i = 0; i < 200 && !process_->ended(); ++i) {
      std::error_code ec;
      if (fs::exists(port_file, ec)) {
        port_ = std::stoi(testing_support::read_file(port_file));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  int port() const { return port_; }
  const std::string& address() const { return address_; }
  const fs::path& root() const { return root_; }
  std::string transcript() const {
    std::error_code ec;
    return fs::exists(transcript_, ec) ? testing_support::read_file(transcript_) : std::string();
  }
  // The lines of the transcript without their connection numbers.
  std::vector<std::string> transcript_lines() const {
    std::vector<std::string> out;
    std::istringstream in(transcript());
    std::string line;
    while (std::getline(in, line)) {
      const size_t sp = line.find(' ');
      out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return out;
  }
  // A user's folder on the server ("dwn", "upl").
  fs::path user_folder(const char* dn, const std::string& sub) const {
    char folder[1024];
    quenby::dn_hex_escape(quenby::dn_short_form(dn).c_str(), folder);
    return root_ / "users" / folder / sub;
  }
  ChildProcess& process() { return *process_; }

 private:
  fs::path root_, transcript_;
  std::string address_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace store_testing

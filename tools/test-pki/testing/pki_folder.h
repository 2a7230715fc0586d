// The test PKI of build/bin/test-pki, built once per build folder (again
// when csp-tool or the script is newer than it) under a lock shared by the
// test processes, with its index of products. Needs only the platform's
// test support, so the library's and the client's tests share it.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/csp_interface.h"
#include "platform/testing/test_support.h"

namespace pki_testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// For the life of the object: the provider as the build's machine settings
// register it, the user's settings in <dir>/user and the key containers in
// <dir>/containers.
class ProviderEnv {
 public:
  explicit ProviderEnv(const fs::path& dir)
      : machine_("PELMORA_MACHINE_REGISTRY_ROOT", (testing_support::app_dir() / "registry" / "machine").string()),
        user_("PELMORA_REGISTRY_ROOT", (dir / "user").string()),
        root_(CSP_ROOT_ENV, (dir / "containers").string()) {}

 private:
  testing_support::ScopedEnv machine_, user_, root_;
};

inline fs::path bin_dir() { return testing_support::app_dir().parent_path() / "bin"; }

// The PKI folder (empty on failure); its containers are copied to
// `containers` when one is given.
inline fs::path shared_pki(const fs::path& containers = {}) {
  const fs::path base = testing_support::binary_dir() / "testdata";
  fs::create_directories(base);
  const fs::path pki = base / "tscsp-pki";
  const fs::path stamp = pki / ".complete";
  int fd = ::open((base / "tscsp-pki.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return {};
  std::error_code ec;
  const auto made = fs::last_write_time(stamp, ec);
  const bool fresh = !ec && made > fs::last_write_time(bin_dir() / "csp-tool", ec) &&
                     made > fs::last_write_time(bin_dir() / "test-pki", ec);
  if (!fresh) {
    fs::remove_all(pki, ec);
    testing_support::ScopedEnv tool("CSP_TOOL", (bin_dir() / "csp-tool").string());
    std::string out;
    if (testing_support::run_program({(bin_dir() / "test-pki").string(), pki.string()}, &out, 600) == 0)
      testing_support::write_file(stamp, "");
    else
      ADD_FAILURE() << out;
  }
  const bool ok = fs::exists(stamp);
  if (ok && !containers.empty())
    fs::copy(pki / "containers", containers, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
  ::close(fd);
  return ok ? pki : fs::path();
}

inline Bytes file_bytes(const fs::path& p) {
  const std::string s = testing_support::read_file(p);
  return Bytes(s.begin(), s.end());
}

inline Bytes from_hex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// "party/kind" -> the key identifier (the certificate serial), in hex.
inline std::map<std::string, std::string> pki_serials(const fs::path& pki) {
  std::map<std::string, std::string> ids;
  std::istringstream index(testing_support::read_file(pki / "index.txt"));
  for (std::string file, kind, party, key_kind, serial; index >> file >> kind >> party >> key_kind >> serial;)
    ids[party + "/" + key_kind] = serial;
  return ids;
}

}  // namespace pki_testing

/*
 * Takes one snapshot of memory, disk and address-space figures in bytes, from procfs, statvfs,
 * sysinfo and getrlimit. The procfs text is first parsed into a map, and figures are then looked
 * up there by name. Each source is read independently, so one that fails leaves zeros or a
 * fallback while the others still fill their fields. Failure is reported only for the process
 * counters.
 */
#include "common/memory_figures.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "platform/errors.h"

namespace common {
namespace {

// "Name: value kB" lines of a /proc file, in bytes.
std::map<std::string, uint64_t> ProcKbValues(const char* file) {
  std::map<std::string, uint64_t> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    unsigned long long v = 0;
    // A value that is not a number keeps its line out of the map. "VmRSS: 2048 kB" is stored as
    // 2097152; the unit itself is not checked.
    if (std::sscanf(line.c_str() + colon + 1, "%llu", &v) == 1) out[line.substr(0, colon)] = v * 1024;
  }
  return out;
}

// A missing name reads as 0, so callers that must tell the two apart use count() first.
uint64_t Get(const std::map<std::string, uint64_t>& m, const char* name) {
  auto it = m.find(name);
  return it == m.end() ? 0 : it->second;
}

// The user address space of a 64-bit process (47 bits).
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

}  // namespace

MemoryFigures ReadMemoryFigures(const std::filesystem::path& volume) {
  MemoryFigures f;
  // Cleared so that an error left by an earlier call is not reported as the cause below.
  errno = 0;
  const auto self = ProcKbValues("/proc/self/status");
  if (self.count("VmRSS") && self.count("VmData")) {
    f.process_ok = true;
    f.resident = Get(self, "VmRSS");
    f.committed = Get(self, "VmData") + Get(self, "VmStk");
  } else {
    f.process_error = platform::win_error_from_errno(errno ? errno : ENOENT);
  }

  // The volume of the path, or of its nearest folder that exists.
  struct statvfs vs {};
  std::filesystem::path probe = volume;
  bool have_volume = false;
  for (int depth = 0; depth < 256 && !probe.empty(); ++depth) {
    if (::statvfs(probe.c_str(), &vs) == 0) {
      have_volume = true;
      break;
    }
    // The root is its own parent, so the climb has to end there.
    if (!probe.has_relative_path()) break;
    probe = probe.parent_path();
  }
  if (have_volume) {
    f.disk_available = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
    f.disk_free = static_cast<uint64_t>(vs.f_bfree) * vs.f_frsize;
    f.disk_total = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
  }

  struct sysinfo si {};
  if (::sysinfo(&si) == 0) {
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    f.phys_total = static_cast<uint64_t>(si.totalram) * unit;
    f.phys_available = static_cast<uint64_t>(si.freeram) * unit;
  }
  const auto mem = ProcKbValues("/proc/meminfo");
  // Preferred over freeram, which leaves out cache the kernel can reclaim.
  if (mem.count("MemAvailable")) f.phys_available = Get(mem, "MemAvailable");
  f.commit_total = Get(mem, "CommitLimit");
  const uint64_t committed_as = Get(mem, "Committed_AS");
  // Overcommit can take Committed_AS past the limit, where the unsigned difference would wrap.
  f.commit_available = f.commit_total > committed_as ? f.commit_total - committed_as : 0;

  struct rlimit rl {};
  f.virtual_total = ::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                        ? static_cast<uint64_t>(rl.rlim_cur)
                        : kUserAddressSpace;
  const uint64_t vm_size = Get(self, "VmSize");
  f.virtual_available = vm_size < f.virtual_total ? f.virtual_total - vm_size : 0;
  return f;
}

}  // namespace common

#include "foundation/memory_state.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "foundation/logger.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// "Name: value kB" lines of a /proc file, in bytes.
std::map<std::string, uint64_t> proc_kb_values(const char* file) {
  std::map<std::string, uint64_t> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    unsigned long long v = 0;
    if (std::sscanf(line.c_str() + colon + 1, "%llu", &v) == 1) out[line.substr(0, colon)] = v * 1024;
  }
  return out;
}

double kb(uint64_t bytes) { return static_cast<double>(bytes) / 1024.0; }

// The size the memory status record has on the platform the log was made for.
constexpr int kMemoryStatusSize = 64;
// The user address space of a 64-bit process (47 bits).
constexpr uint64_t kVirtualTotal = uint64_t{1} << 47;

}  // namespace

void LogMemoryState(const char* path) {
  // The process: resident set as the working set, private data and stack as
  // its committed (page-file) memory.
  const auto self = proc_kb_values("/proc/self/status");
  if (self.count("VmRSS") && self.count("VmData")) {
    const uint64_t committed = self.at("VmData") + (self.count("VmStk") ? self.at("VmStk") : 0);
    LogMessage(false, 'I', 256, ">>>>>     Память занимаемая процессом WorkingSetSize %f кБ", kb(self.at("VmRSS")));
    LogMessage(false, 'I', 256, ">>>>>     Память занимаемая процессом PagefileUsage %f кБ", kb(committed));
  } else {
    LogMessage(false, 'I', 256, ">>>>>     ERROR GetProcessMemoryInfo %i",
               static_cast<int>(platform::win_error_from_errno(errno ? errno : ENOENT)));
  }

  const char* p = path ? path : "";
  LogMessage(false, 'I', 1024, ">>>>>     Путь %s", p);
  uint64_t free_bytes = 0, total_bytes = 0;
  struct statvfs vs {};
  if (::statvfs(platform::store_disk_path(p).c_str(), &vs) == 0) {
    free_bytes = static_cast<uint64_t>(vs.f_bfree) * vs.f_frsize;
    total_bytes = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
  }
  LogMessage(false, 'I', 256, ">>>>>     Доступно %f кБ из %f кБ", kb(free_bytes), kb(total_bytes));
  LogMessage(false, 'I', 256, ">>>>>     Размер блока данных %i", kMemoryStatusSize);

  struct sysinfo si {};
  ::sysinfo(&si);
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  const uint64_t phys_total = static_cast<uint64_t>(si.totalram) * unit;
  const auto mem = proc_kb_values("/proc/meminfo");
  const uint64_t phys_avail =
      mem.count("MemAvailable") ? mem.at("MemAvailable") : static_cast<uint64_t>(si.freeram) * unit;
  const uint64_t commit_total = mem.count("CommitLimit") ? mem.at("CommitLimit") : 0;
  const uint64_t committed = mem.count("Committed_AS") ? mem.at("Committed_AS") : 0;
  const uint64_t commit_avail = commit_total > committed ? commit_total - committed : 0;
  const uint64_t vm_size = self.count("VmSize") ? self.at("VmSize") : 0;
  const double load = phys_total ? 100.0 * static_cast<double>(phys_total - std::min(phys_avail, phys_total)) /
                                       static_cast<double>(phys_total)
                                 : 0.0;

  LogMessage(false, 'I', 256, ">>>>>     Память использована на %f%%", load);
  LogMessage(false, 'I', 256, ">>>>>     Всего физ. ОП %f кБ", kb(phys_total));
  LogMessage(false, 'I', 256, ">>>>>     Доступно физ. ОП %f кБ", kb(phys_avail));
  LogMessage(false, 'I', 256, ">>>>>     Всего файл подкачки %f кБ", kb(commit_total));
  LogMessage(false, 'I', 256, ">>>>>     Доступно файл подкачки %f кБ", kb(commit_avail));
  LogMessage(false, 'I', 256, ">>>>>     Всего виртуальная %f кБ", kb(kVirtualTotal));
  LogMessage(false, 'I', 256, ">>>>>     Доступно виртуальная %f кБ", kb(vm_size < kVirtualTotal ? kVirtualTotal - vm_size : 0));
  LogMessage(false, 'I', 256, ">>>>>     Доступно расш. виртуальная %f кБ", 0.0);
}

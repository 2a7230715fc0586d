// The logger service module "wlogger.srv": service "LOGGER". Start (4025)
// answers an instance, each record (4029) appends one line to the day file
// named in the record, stop (4026, 4028) ends the instance.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/service_module_abi.h"
#include "services/wlogger/log_record_reader.h"

namespace {

// What an instance keeps of its start block.
struct LoggerInstance {
  std::string work_dir;
  std::string log_dir;
  std::string url;
};

// Guards the set below. start, is_live and stop each hold it for their whole use of the set, since
// the host may call from several threads.
std::mutex g_lock;
std::set<LoggerInstance*>& live_instances() {
  static std::set<LoggerInstance*> live;
  return live;
}

// Copies up to the first zero byte or to room bytes, whichever comes first, so a field filled to
// its last byte needs no terminator.
std::string bounded_text(const char* field, size_t room) {
  size_t n = 0;
  while (n < room && field[n]) ++n;
  return std::string(field, n);
}

// The instance's address, cast to an integer, is the context the host passes back in later calls;
// 0 means no instance.
intptr_t start(const LoggerStartInfo* info) {
  if (!info) return 0;
  auto inst = std::make_unique<LoggerInstance>();
  inst->work_dir = bounded_text(info->workDir, sizeof info->workDir);
  inst->log_dir = bounded_text(info->logDir, sizeof info->logDir);
  const LoggerStartInfo2* second = info->second;
  // The second block is read only when its own size field matches this build's struct exactly;
  // otherwise url stays empty.
  if (second && second->size == static_cast<int32_t>(sizeof(LoggerStartInfo2)))
    inst->url = bounded_text(second->url, sizeof second->url);
  std::lock_guard<std::mutex> g(g_lock);
  LoggerInstance* raw = inst.release();
  live_instances().insert(raw);
  return reinterpret_cast<intptr_t>(raw);
}

// Looks the address up without dereferencing it, so a context that was never issued or is already
// stopped just gives false.
bool is_live(intptr_t context) {
  std::lock_guard<std::mutex> g(g_lock);
  return live_instances().count(reinterpret_cast<LoggerInstance*>(context)) != 0;
}

intptr_t stop(intptr_t context) {
  std::lock_guard<std::mutex> g(g_lock);
  auto* inst = reinterpret_cast<LoggerInstance*>(context);
  // Erasing first decides ownership: a second stop of the same context finds nothing, returns 0
  // and never reaches the delete.
  if (live_instances().erase(inst) == 0) return 0;
  delete inst;
  return 1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* NameService(void*, void*, const char*) {
  return service_abi::kLoggerService;
}

__attribute__((visibility("default"))) intptr_t CallService(intptr_t context, int32_t command, intptr_t,
                                                             void* data) {
  try {
    switch (command) {
      case service_abi::kStart:
        return start(static_cast<const LoggerStartInfo*>(data));
      case service_abi::kStop:
      case service_abi::kStopOther:
        return stop(context);
      case service_abi::kLogRecord: {
        // The instance only gates the call; none of its folders is handed to the writer.
        if (!is_live(context)) return 0;
        auto record = wlogger::ReadLogRecord(static_cast<const unsigned char*>(data), service_abi::kLogRecordMaxSize);
        if (!record) return 0;
        return wlogger::WriteLogRecord(*record) ? 1 : 0;
      }
      default:
        return 0;
    }
  } catch (...) {
    // Nothing may unwind into the host.
    return 0;
  }
}

}  // extern "C"

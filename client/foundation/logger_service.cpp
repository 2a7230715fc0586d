/*
 * Starts and stops the logger service module and ties its host to the logging functions.
 * StartLogger loads the module, calls its start entry and only then publishes the host;
 * CloseLogger stops the service, pauses, withdraws the host and destroys it.
 */
#include "foundation/logger_service.h"

#include <dlfcn.h>

#include <cstring>
#include <thread>

#include "common/service_module_abi.h"
#include "foundation/log_mail.h"
#include "foundation/logger.h"
#include "foundation/servs.h"

namespace {

// The program's own module instance: the load address of the file holding
// this code, as the host context handed to modules.
intptr_t program_instance() {
  // Looking up this function's own address yields the base of the file containing it. If the
  // lookup fails, the result is 1, so it is never zero.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&program_instance), &info) && info.dli_fbase)
    return reinterpret_cast<intptr_t>(info.dli_fbase);
  return 1;
}

template <size_t N>
void copy_field(char (&field)[N], const std::string& text) {
  // Longer text is cut to N - 1 characters to leave room for the zero byte: "file" in a char[4]
  // becomes "fil".
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace

std::unique_ptr<TServs> StartLogger(const std::string& appDir, const std::string& workDir) {
  auto servs = std::make_unique<TServs>(program_instance());
  const std::string lib = appDir + "lib\\";
  servs->Load(lib.c_str(), "wlogger.srv");

  // Both blocks are the caller's and go once the start returns.
  auto second = std::make_unique<LoggerStartInfo2>();
  std::memset(second.get(), 0, sizeof *second);
  second->size = static_cast<int32_t>(sizeof(LoggerStartInfo2));
  copy_field(second->url, "file:///");
  auto info = std::make_unique<LoggerStartInfo>();
  std::memset(info.get(), 0, sizeof *info);
  copy_field(info->workDir, workDir);
  copy_field(info->logDir, workDir + "data\\logs\\");
  info->second = second.get();
  servs->Call(service_abi::kLoggerService, service_abi::kStart, reinterpret_cast<intptr_t>(servs.get()),
              info.get());
  // Published after the start call, so LogMessage does not send records to a service that has not
  // been started.
  SetLoggerHost(servs.get());
  return servs;
}

void CloseLogger(std::unique_ptr<TServs>& servs, std::chrono::milliseconds pause) {
  if (!servs) return;
  servs->Call(service_abi::kLoggerService, service_abi::kStop, 0, nullptr);
  std::this_thread::sleep_for(pause);
  // Must precede the reset, or LogMessage would call through a destroyed host. A different host
  // set in the meantime is left in place.
  if (LoggerHost() == servs.get()) SetLoggerHost(nullptr);
  servs.reset();
  // Does not wait, so closing is not held up by a mail program that is still running.
  ReapMailers(false);
}

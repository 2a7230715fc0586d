// TServs: the service-module host. It loads ".srv" modules from a folder,
// registers each under the service name the module reports and forwards
// numbered commands to a service by name.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "common/service_module_abi.h"
#include "platform/modules.h"

// One registered service. State: 4026 stopped (after loading), 4025 started.
struct TServsNode {
  std::string name;
  intptr_t instance = 0;
  int32_t state = service_abi::kStop;
  std::string path;
  CallServiceFn callService = nullptr;
  platform::Module module;
};

class TServs {
 public:
  // context: passed to a module when one of its services is started.
  explicit TServs(intptr_t context);
  // Unloads every module; sends no command.
  ~TServs();
  TServs(const TServs&) = delete;
  TServs& operator=(const TServs&) = delete;

  // Loads folder + "\" + file name (a program path) and registers its
  // service. 0 loaded; 1 folder missing or empty; 2 file name missing or
  // empty; 3 file name begins with "."; 4 folder does not exist; 5 this path
  // is loaded already; 6 no such file; 7 a directory; 8 name of 4 characters
  // or fewer; 9 not ".srv"; 10 the module does not load; 11 no NameService;
  // 12 no CallService; 13 the service name is taken.
  int Load(const char* folder, const char* file_name);

  // Appends a stopped service. 0; 1 the name is registered already; 2 no
  // memory left.
  int Add(std::string_view name, CallServiceFn call_service, platform::Module module, std::string_view path);

  // Sends a command to the named service (exact name). Start only while
  // stopped, every other command only while started; otherwise 0 and the
  // module is not called.
  intptr_t Call(std::string_view name, int32_t command, intptr_t argument, void* data);

  int Count() const { return count_; }
  intptr_t Context() const { return context_; }

 private:
  TServsNode* Find(std::string_view name);

  std::list<TServsNode> nodes_;  // in load order
  int32_t count_ = 0;
  intptr_t context_;
};

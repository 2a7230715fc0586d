/*
 * Hosts service modules: Load opens a file, asks it for its service name and hands it to Add,
 * which stores it as a stopped node owning the module. Call then finds the node by name and lets
 * its state decide whether a command reaches the module. A start stores the returned instance,
 * which later commands pass back until a stop clears it.
 */
#include "foundation/servs.h"

#include <sys/stat.h>

#include <cctype>
#include <new>

#include "platform/paths.h"

TServs::TServs(intptr_t context) : context_(context) {}

TServs::~TServs() = default;  // each node's module unloads with it

// The pointer stays valid when more services are added, because a std::list does not move its
// nodes.
TServsNode* TServs::Find(std::string_view name) {
  for (TServsNode& n : nodes_)
    if (n.name == name) return &n;
  return nullptr;
}

int TServs::Add(std::string_view name, CallServiceFn call_service, platform::Module module,
                std::string_view path) {
  if (Find(name)) return 1;
  try {
    TServsNode& node = nodes_.emplace_back();
    node.name = name;
    node.path = path;
    node.callService = call_service;
    node.module = std::move(module);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  ++count_;
  return 0;
}

namespace {

// The name must have at least four characters, or the index would wrap; Load checks the length
// first. Case is ignored, so ".SRV" passes.
bool ends_with_srv(const std::string& name) {
  static constexpr char kExt[] = ".srv";
  const size_t n = name.size();
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(name[n - 4 + i])) != kExt[i]) return false;
  return true;
}

}  // namespace

int TServs::Load(const char* folder, const char* file_name) {
  if (!folder || !*folder) return 1;
  if (!file_name || !*file_name) return 2;
  if (file_name[0] == '.') return 3;

  std::string dir(folder);
  // One trailing backslash is dropped because the join below adds its own, so "mods" and "mods\"
  // give the same path and the duplicate check sees them as one.
  if (dir.back() == '\\') dir.pop_back();
  struct stat st {};
  if (::stat(platform::store_disk_path(dir).c_str(), &st) != 0) return 4;

  const std::string name(file_name);
  const std::string path = dir + '\\' + name;
  for (const TServsNode& n : nodes_)
    if (n.path == path) return 5;
  const std::filesystem::path disk = platform::store_disk_path(path);
  if (::stat(disk.c_str(), &st) != 0) return 6;
  if (S_ISDIR(st.st_mode)) return 7;
  if (name.size() <= 4) return 8;
  if (!ends_with_srv(name)) return 9;

  // The module is a local until Add takes it over, so a return before that does not leave it
  // registered.
  platform::Module module;
  if (!module.load(disk)) return 10;
  auto name_service = reinterpret_cast<NameServiceFn>(module.symbol(service_abi::kNameServiceSymbol));
  if (!name_service) return 11;
  void* call_service = module.symbol(service_abi::kCallServiceSymbol);
  if (!call_service) return 12;

  const char* service = name_service(call_service, module.native_handle(), path.c_str());
  if (!service) return 13;
  // The name is copied before the module could go away.
  const std::string service_name(service);
  // Result 13 covers any failure of Add as well as the null name above.
  if (Add(service_name, reinterpret_cast<CallServiceFn>(call_service), std::move(module), path) != 0) return 13;
  return 0;
}

intptr_t TServs::Call(std::string_view name, int32_t command, intptr_t argument, void* data) {
  TServsNode* node = Find(name);
  if (!node || !node->callService) return 0;
  switch (command) {
    case service_abi::kStart: {
      if (node->state != service_abi::kStop) return 0;
      // A start passes the host's context, as no instance exists yet. A result of 0 means it
      // failed, and the service stays stopped and can be started again.
      node->instance = node->callService(context_, command, argument, data);
      if (node->instance == 0) return 0;
      node->state = service_abi::kStart;
      return node->instance;
    }
    case service_abi::kStop:
    case service_abi::kStopOther: {
      if (node->state != service_abi::kStart) return 0;
      intptr_t result = node->callService(node->instance, command, argument, data);
      // The service counts as stopped whatever the module answered, and the instance is not used
      // again.
      node->state = service_abi::kStop;
      node->instance = 0;
      return result;
    }
    default:
      if (node->state != service_abi::kStart) return 0;
      return node->callService(node->instance, command, argument, data);
  }
}

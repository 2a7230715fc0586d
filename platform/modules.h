// Loading of modules by absolute path, with binding by name in a fixed order.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The Linux file of a module the programs name by its Windows name
// ("libquenby.dll" -> "libquenby.so"); other names are returned unchanged.
std::string linux_module_name(std::string_view windows_name);

// The absolute path of a module below the application folder, from a program
// path such as "lib\libquenby.dll"; never the current directory.
std::filesystem::path module_path(std::string_view program_path);

class Module {
 public:
  Module() = default;
  ~Module() { unload(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module(Module&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Module& operator=(Module&& other) noexcept;

  // Loads a module by absolute path; a relative path is refused (the
  // system's search order is never used for our own modules).
  bool load(const std::filesystem::path& absolute_path);
  // Loads a system library by its soname through the dynamic linker, for
  // outside libraries such as libssl.so.3.
  bool load_system(const std::string& soname);
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The Windows code of the last failed load, as the loaders report it:
  // 126 the file or a module it needs is missing, 127 a name it imports is
  // missing, 193 the file is not a loadable module; 0 after a good load.
  int error_code() const { return error_code_; }
  // The loader's handle, for interfaces that hand a module its own handle.
  void* native_handle() const { return handle_; }

  void* symbol(const char* name) const;

  // Binds names[i] into *slots[i] in order. Returns 0 when all were found,
  // else the 1-based position of the first missing name; then the module
  // is unloaded and every slot is cleared.
  int bind(std::span<const char* const> names, std::span<void**> slots);

 private:
  void* handle_ = nullptr;
  std::string error_;
  int error_code_ = 0;
};

}  // namespace platform

// demo: the local demonstration. Loads the built library as the client does,
// finds the registered provider and reports what the build holds.
//   demo [APP_DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/version_note.h"

namespace fs = std::filesystem;

static void show_module(const char* title, const fs::path& file) {
  auto note = platform::read_version_note(file);
  std::printf("%-10s %s %s\n", title, file.c_str(), note ? note->version.c_str() : "(no version note)");
}

int main(int argc, char** argv) {
  if (argc > 1) ::setenv("PELMORA_APP_DIR", argv[1], 1);
  int failures = 0;

  fs::path lib_path = platform::module_path("lib\\libquenby.dll");
  platform::Module lib;
  if (lib.load(lib_path)) {
    show_module("library", lib_path);
  } else {
    std::printf("library    cannot load %s: %s\n", lib_path.c_str(), lib.error().c_str());
    ++failures;
  }

  const char* key = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Velkor CSP";
  auto image = platform::Registry::get_string(platform::Hive::LocalMachine, key, "Image Path");
  if (!image) {
    std::printf("provider   not registered\n");
    ++failures;
  } else if (!fs::exists(*image)) {
    std::printf("provider   registered as %s, not built yet\n", image->c_str());
  } else {
    show_module("provider", *image);
  }
  std::printf(failures ? "demo: FAILED\n" : "demo: OK\n");
  return failures ? 1 : 0;
}

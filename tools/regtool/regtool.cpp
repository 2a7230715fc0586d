// regtool: reads and writes the registry stand-in from scripts.
//   regtool set-string HKLM|HKCU KEY NAME VALUE
//   regtool set-dword  HKLM|HKCU KEY NAME NUMBER
//   regtool get        HKLM|HKCU KEY NAME
//   regtool delete     HKLM|HKCU KEY NAME
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

using platform::Hive;
using platform::Registry;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: regtool set-string|set-dword|get|delete HKLM|HKCU KEY NAME [VALUE]\n");
    return 2;
  }
  std::string cmd = argv[1], hive_name = argv[2];
  if (hive_name != "HKLM" && hive_name != "HKCU") {
    std::fprintf(stderr, "regtool: unknown hive %s\n", hive_name.c_str());
    return 2;
  }
  Hive hive = hive_name == "HKLM" ? Hive::LocalMachine : Hive::CurrentUser;
  const char* key = argv[3];
  const char* name = argv[4];
  if (cmd == "set-string" && argc == 6) return Registry::set_string(hive, key, name, argv[5]) ? 0 : 1;
  if (cmd == "set-dword" && argc == 6)
    return Registry::set_dword(hive, key, name, static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0))) ? 0 : 1;
  if (cmd == "delete") return Registry::delete_value(hive, key, name) ? 0 : 1;
  if (cmd == "get") {
    auto v = Registry::get(hive, key, name);
    if (!v) return 1;
    if (v->type == platform::RegType::Dword) {
      // A Dword whose data is not four bytes has no number to print.
      const auto number = Registry::get_dword(hive, key, name);
      if (!number) {
        std::fprintf(stderr, "regtool: %s is a dword of %zu bytes, not 4\n", name, v->data.size());
        return 1;
      }
      std::printf("%u\n", *number);
    } else {
      std::fwrite(v->data.data(), 1, v->data.size(), stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  }
  std::fprintf(stderr, "regtool: bad command\n");
  return 2;
}

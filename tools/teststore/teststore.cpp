// teststore: a store protocol server for tests and the demo.
//
//   teststore --root DIR [--address 127.0.0.1] [--port N] [--port-file FILE]
//             [--container store] [--certs DIR] [--transcript FILE]
//             [--script FILE] [--idle SECONDS] [--max-run SECONDS]
//
// It listens only on 127.x addresses and stops by itself: after --idle
// seconds without a connection (default 60) and after --max-run seconds in
// any case (default 600). The provider and its containers are found as by
// the library (PELMORA_MACHINE_REGISTRY_ROOT, PELMORA_CSP_ROOT).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/teststore/store_server.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: teststore --root DIR [--address 127.x.y.z] [--port N] [--port-file FILE] [--container NAME]\n"
               "                 [--certs DIR] [--transcript FILE] [--script FILE] [--idle S] [--max-run S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  teststore::ServerConfig config;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (opt == "--root") {
      config.root = value;
    } else if (opt == "--address") {
      config.address = value;
    } else if (opt == "--port") {
      config.port = std::atoi(value.c_str());
    } else if (opt == "--port-file") {
      config.port_file = value;
    } else if (opt == "--container") {
      config.container = value;
    } else if (opt == "--certs") {
      config.certs = value;
    } else if (opt == "--transcript") {
      config.transcript = value;
    } else if (opt == "--script") {
      std::ifstream in(value);
      if (!in) {
        std::fprintf(stderr, "teststore: cannot read %s\n", value.c_str());
        return 2;
      }
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      if (!teststore::parse_faults(text.str(), config.faults, error)) {
        std::fprintf(stderr, "teststore: %s\n", error.c_str());
        return 2;
      }
    } else if (opt == "--idle") {
      config.idle_seconds = std::max(1, std::atoi(value.c_str()));
    } else if (opt == "--max-run") {
      config.max_run_seconds = std::max(1, std::atoi(value.c_str()));
    } else {
      return usage();
    }
  }
  if (config.root.empty()) return usage();
  return teststore::run_server(config);
}

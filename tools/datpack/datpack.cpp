// datpack: packs, lists and unpacks packed data containers (".dat") in the
// client's or the archive manager's profile.
//   datpack pack [options] CONTAINER FOLDER PREFIX [FOLDER PREFIX ...]
//   datpack list CONTAINER
//   datpack unpack [options] CONTAINER DESTINATION
// Options: --profile client|archive (default client), --limit BYTES (volume
// limit), --staging FOLDER (archive profile's staging folder, default a
// private temporary one), --database FILE (archive profile: append this
// archive database after the walks), -v (every log line on stderr).
// Shown texts go to stdout, errors and message boxes to stderr.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/dat_container.h"
#include "platform/cp1251.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

// Receives what the container routines report while they run. Texts arrive in Windows-1251 and are
// converted to UTF-8 for the terminal.
class ConsoleSink : public common::IDatSink {
 public:
  explicit ConsoleSink(bool verbose) : verbose_(verbose) {}
  void LogLine(char level, std::string_view text) override {
    // Error lines are shown even without -v; other levels need it.
    if (verbose_ || level == 'E') std::fprintf(stderr, "%c %s\n", level, platform::cp1251_to_utf8(text).c_str());
  }
  void ShowText(std::string_view text, uint32_t, bool) override {
    if (verbose_) std::printf("%s\n", platform::cp1251_to_utf8(text).c_str());
  }
  void TellClient() override {}
  void MessageBox(std::string_view text) override {
    std::fprintf(stderr, "! %s\n", platform::cp1251_to_utf8(text).c_str());
  }
  void Pump() override {}

 private:
  bool verbose_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: datpack pack [--profile client|archive] [--limit BYTES] [--staging FOLDER]\n"
               "                    [--database FILE] [-v] CONTAINER FOLDER PREFIX [FOLDER PREFIX ...]\n"
               "       datpack list CONTAINER\n"
               "       datpack unpack [--profile client|archive] [-v] CONTAINER DESTINATION\n"
               "PREFIX is the records' name prefix, for example '\\data\\'.\n");
  return 2;
}

// A program path (Windows-1251, "\" between levels) of a disk file or folder.
std::string ProgramFile(const fs::path& p) {
  // Made absolute first, because a bare name such as "a.dat" has an empty parent path and would
  // give no folder to convert.
  fs::path abs = fs::absolute(p);
  return platform::program_folder(abs.parent_path()) + platform::program_name(abs.filename());
}
std::string ProgramFolder(const fs::path& p) { return platform::program_folder(fs::absolute(p)); }

// The parsed command line. Paths stay as typed here; the commands convert them to program paths
// when they use them.
struct Args {
  common::DatOptions options;
  std::string staging;
  std::string database;
  bool verbose = false;
  std::vector<std::string> rest;
};

bool Parse(int argc, char** argv, Args& args) {
  // Starts at 2 because argv[1] is the command, which main matches itself.
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the word after an option and moves i onto it, so the loop does not read it again as an
    // argument. False when the option is the last word.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--profile") {
      if (!value(v)) return false;
      if (v == "client")
        args.options.profile = common::DatProfile::kClient;
      else if (v == "archive")
        args.options.profile = common::DatProfile::kArchiveManager;
      else
        return false;
    } else if (a == "--limit") {
      if (!value(v)) return false;
      char* end = nullptr;
      unsigned long long limit = std::strtoull(v.c_str(), &end, 10);
      // *end is nonzero when something follows the digits, so "10x" is refused, as are an empty
      // value and 0.
      if (v.empty() || *end || limit == 0) return false;
      args.options.volume_limit = limit;
    } else if (a == "--staging") {
      if (!value(args.staging)) return false;
    } else if (a == "--database") {
      if (!value(args.database)) return false;
    } else if (a == "-v") {
      args.verbose = true;
    } else if (a.starts_with("--")) {
      // Only words with two dashes are refused as unknown options; a single-dash word other than
      // -v falls through to the plain arguments.
      return false;
    } else {
      args.rest.emplace_back(a);
    }
  }
  return true;
}

int Pack(Args& args) {
  // One container plus whole folder and prefix pairs makes an odd count: 3 or 5 words pass, 4
  // leaves a folder without its prefix.
  if (args.rest.size() < 3 || args.rest.size() % 2 == 0) return Usage();
  ConsoleSink sink(args.verbose);
  // The options keep a pointer to this local sink, so they must not be used for container calls
  // after the function returns.
  args.options.sink = &sink;
  std::string scratch;
  if (args.options.profile == common::DatProfile::kArchiveManager) {
    if (args.staging.empty()) {
      // A writable array, since mkdtemp replaces the X characters in place with the name it
      // created.
      char name[] = "/tmp/datpack-staging-XXXXXX";
      if (!::mkdtemp(name)) {
        std::perror("datpack: staging folder");
        return 1;
      }
      // Set only for a folder made here. The cleanup at the end tests scratch, not args.staging,
      // so a folder given with --staging is never removed.
      scratch = name;
      args.staging = scratch;
    }
    args.options.staging_folder = ProgramFolder(args.staging);
  }
  std::string container = ProgramFile(args.rest[0]);
  int status = 0;
  // Walks the pairs (1, 2), (3, 4) and so on, all into the same container variable. Packing can
  // move that variable on to a later volume: with a small limit, settings.dat may end as
  // settings.02. The next pair and the database step therefore go on from the volume reached, and
  // the last line printed names it.
  for (size_t i = 1; i + 1 < args.rest.size(); i += 2) {
    std::string prefix = platform::utf8_to_cp1251(args.rest[i + 1]);
    int result = common::ExportToArch(ProgramFolder(args.rest[i]), prefix, container, -1, args.options);
    // Only 1 counts as success. A failed pair sets the exit status but does not stop the pairs
    // after it.
    if (result != 1) {
      std::fprintf(stderr, "datpack: packing %s gave %d\n", args.rest[i].c_str(), result);
      status = 1;
    }
  }
  // The database is appended only when every pair was packed, so a container with a failed walk
  // does not get one.
  if (status == 0 && !args.database.empty()) {
    common::DatAppendResult r =
        common::AppendDatabaseRecord(container, "\\data\\arch\\", ProgramFile(args.database));
    if (r.status != common::DatAppendResult::kOk) {
      std::fprintf(stderr, "datpack: appending the database failed (%d, error %u)\n", int(r.status), r.error);
      status = 1;
    }
  }
  if (!scratch.empty()) {
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a leftover temporary folder
    // does not change the exit status.
    fs::remove_all(scratch, ec);
  }
  std::printf("%s\n", platform::cp1251_to_utf8(container).c_str());
  return status;
}

// Prints one line per record, with kind, data length and name separated by tabs, for example 1,
// 3145728 and \data\files\... for a 3 MiB file. Records read before a failure may already be on
// stdout when the reason goes to stderr.
int List(const Args& args) {
  if (args.rest.size() != 1) return Usage();
  std::string reason;
  bool ok = common::ListDatRecords(
      ProgramFile(args.rest[0]),
      [](const common::DatRecordInfo& r) {
        std::printf("%u\t%llu\t%s\n", r.kind, static_cast<unsigned long long>(r.data_length),
                    platform::cp1251_to_utf8(r.name).c_str());
      },
      &reason);
  if (!ok) std::fprintf(stderr, "datpack: %s\n", platform::cp1251_to_utf8(reason).c_str());
  return ok ? 0 : 1;
}

int Unpack(Args& args) {
  if (args.rest.size() != 2) return Usage();
  ConsoleSink sink(args.verbose);
  args.options.sink = &sink;
  std::string container = ProgramFile(args.rest[0]);
  bool manager = args.options.profile == common::DatProfile::kArchiveManager;
  // The profile also picks which record names are admitted. Under the default client profile, an
  // archive made by the archive manager is refused by the settings rules and the command ends with
  // 1.
  std::string result =
      common::ImportFromArch(ProgramFolder(args.rest[1]), container,
                             manager ? common::ArchiveNameRules() : common::SettingsNameRules(), args.options);
  if (result.empty()) {
    std::fprintf(stderr, "datpack: nothing unpacked as a whole (last volume %s)\n",
                 platform::cp1251_to_utf8(container).c_str());
    return 1;
  }
  std::printf("%s\n", platform::cp1251_to_utf8(result).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string_view command = argv[1];
  Args args;
  // Options are parsed before the command is matched, so a bad option gives status 2 whatever the
  // command. Status 1 is kept for work that was started and failed.
  if (!Parse(argc, argv, args)) return Usage();
  if (command == "pack") return Pack(args);
  if (command == "list") return List(args);
  if (command == "unpack") return Unpack(args);
  return Usage();
}

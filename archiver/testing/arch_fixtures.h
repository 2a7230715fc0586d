// Fixtures of the archive manager's tests: a client folder with the archive
// manager's folder below it, an archs.ini and the client's database.
#pragma once
#include <filesystem>

namespace arch_testing {

struct ArchFixture {
  // <root>/client/PelmoraArchive with archs.ini: section 1 "Архив 1" (its
  // container exists, 2048 bytes, attached in the client's table), section
  // 2 with a missing container, section 7 without DTStart. The client's
  // database (when asked for) lists "Архив 1" (use 1) and "Чужой" (use 0,
  // its database below the client's data\arch\).
  ArchFixture(const std::filesystem::path& root, bool with_database = true, int extra_attached = 0);
  std::filesystem::path client;
  std::filesystem::path program;
};

}  // namespace arch_testing

// What the library sets up when it is loaded into a process: the two
// handle registries, the directory cache, the verifier and the client
// identification text; and the list of store servers whose reverse name
// look-up failed. All of them live until the process ends.
#pragma once
#include <filesystem>
#include <string>

#include "net/locked_queues.h"

namespace quenby {

// Room of the identification text and of each version text in it.
inline constexpr size_t kClientIdentificationMax = 127;
inline constexpr size_t kVersionTextMax = 63;

// The text the remote store client sends at login: " APP=[%s]",
// " LIB=[%s]" and " CSP=[%s]" with the file versions of the host program,
// the library and the provider module, each only when found. Empty when no
// version could be read. Built once per process.
const std::string& ClientIdentification();

// The identification text of three files; an empty path leaves its piece
// out, as does a file without a version text or with one longer than
// kVersionTextMax, or a piece that would take the text past
// kClientIdentificationMax.
std::string build_client_identification(const std::filesystem::path& app, const std::filesystem::path& lib,
                                         const std::filesystem::path& csp);

// The file version of a file (its version note), empty when it has none.
std::string file_version_text(const std::filesystem::path& file);

// Store servers whose reverse name look-up failed.
TStringQueue& failed_lookup_hosts();

// The start-up steps; run once when the library is loaded (again: nothing).
void library_attach();

}  // namespace quenby

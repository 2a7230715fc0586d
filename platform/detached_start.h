// Starting another program of the system detached from the caller: its own
// session (it outlives the caller and gets none of its terminal signals), a
// working folder of its own, no shell between. The caller does not wait for
// it; a thread of the caller reaps it when it ends.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Starts program (an absolute path) with args in working_dir. Returns the
// child's process id, or 0 with errno set when the program could not be
// started (missing, not executable, the folder missing).
int start_detached(const std::filesystem::path& program, const std::filesystem::path& working_dir,
                   const std::vector<std::string>& args = {});

}  // namespace platform

// Whole-file copies that never leave a half-written file under the final
// name: the bytes go to a temporary file beside the destination, which is
// then renamed into place. A copy keeps the
// source's permission bits and times.
#pragma once
#include <filesystem>

// Copies a regular file over the destination (replacing it). 0, or the
// Windows error code of the failure (300 when the system gives none).
unsigned CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a regular file to a destination that must not exist yet: 80 (file
// exists) when it does, and nothing is changed.
unsigned CopyFileNew(const std::filesystem::path& from, const std::filesystem::path& to);

// True when both are regular files with the same bytes.
bool SameFileBytes(const std::filesystem::path& a, const std::filesystem::path& b);

// The Windows error code for errno, 300 when it says nothing.
unsigned WinErrorOr300(int err);

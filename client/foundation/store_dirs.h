// The directory walks and file copies every file operation of the message
// store uses: program paths (Windows-1251, "\" between levels) reach the
// disk through the platform's one conversion, and no walk follows a
// symbolic link.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// The disk path of a program path (Windows-1251, "\" between levels); the
// names reach the disk through the platform's one conversion.
std::filesystem::path ToWidePath(std::string_view path);

// Deletes everything below a directory (ending in "\"), which stays. Never
// follows a symbolic link: a link or special entry is unlinked itself.
// Entries directly below dir whose disk name `keep` accepts stay whole.
void ClearDir(const std::string& dir, const std::function<bool(const std::string& disk_name)>& keep = {});
// Removes a directory (ending in "\") and its subdirectories while they hold
// no files; links count as content and are never followed.
void RmIfEmpty(const std::string& dir);
// The path of the first regular file named name (exact bytes) below dir
// (ending in "\"), depth first; empty when there is none. Links and special
// entries are skipped.
std::string DoSearchTotal(const std::string& dir, const std::string& name);

// The attribute bits a directory entry shows in the log lines (lstat mode).
unsigned StoreAttributes(unsigned mode);

// Reports (total bytes, bytes copied) while a copy runs.
using CopyProgress = std::function<void(uint64_t, uint64_t)>;
// Copies a regular file (never through a link). Without replace the
// destination must not exist (183); with replace the copy goes to a
// temporary name beside it and is renamed over it, so a failure leaves an
// older destination whole. 0 or the Windows error.
unsigned CopyStoredFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                        const CopyProgress& progress = {});

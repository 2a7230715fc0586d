// The automatic distribution run (TExchangeEngine::RunAutoDistribution):
// every file dropped into the folder of an enabled distribution rule becomes
// one signed and encrypted package to the rule's recipients (or its
// bulletin board), registered in the Prepared folder; the source file is
// deleted once it is registered. The send run that follows delivers it.
#pragma once
#include <filesystem>

// True when another program still writes the file: a write lease cannot be
// taken on it (another open descriptor holds it), or its size or time of
// change moved within the last two seconds. Such a file is left for the next
// run. Linux has no share modes, so this stands in for the refused
// open of a file in use.
bool DistributedFileBusy(const std::filesystem::path& file);

// True when the file can be opened for appending (it is not read-only to us).
bool DistributedFileWritable(const std::filesystem::path& file);

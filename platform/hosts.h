// Host aliases: PELMORA_HOSTS may name a file of "name address" lines that
// every connect consults before the system resolver, so tests and the
// demonstration reach servers on 127.0.0.1 under the organisation addresses
// the programs derive from distinguished names.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The dotted IPv4 address the alias file gives for a host name (compared
// without regard to ASCII case), or nothing: no file, no such line, or an
// address that is not dotted IPv4. Blank lines and lines starting with '#'
// are skipped; the name is the line up to its last run of blanks, so names
// may hold spaces ("Test Network.RU 127.0.0.1").
std::optional<std::string> host_alias(std::string_view name);

}  // namespace platform

/*
 * Each function here maps its arguments to a number or a text and keeps no state, so calls may
 * come in any order. A failed exchange is classed by the step it failed in, while a reply that did
 * arrive is classed by its first character and may also carry a bracketed number. The system text
 * is built from the name table, then bounded in length.
 */
#include "session/store_protocol.h"

#include <cstdio>
#include <cstdlib>

#include "core/ext_error_code.h"
#include "net/tsock.h"

namespace quenby {

int store_transport_code(StoreStep step, int r) {
  switch (step) {
    case StoreStep::kConnect:
      switch (r) {
        case kSockResolve: return kExtResolve;
        case kSockTimeout: return kExtTimeout;
        case kSockClosed:
        case kSockAborted: return kExtConnectionClosed;
        case kSockRecv: return kExtRead;
        case kSockNotConnected: return kExtNotConnected;
        default: return kExtConnect;
      }
    case StoreStep::kSend:
      // A time-out or a closed socket while sending counts as a plain write failure; the other two
      // steps report those separately.
      return r == kSockNotConnected ? kExtNotConnected : kExtWrite;
    case StoreStep::kReceive:
      switch (r) {
        case kSockTimeout: return kExtTimeout;
        case kSockClosed:
        case kSockAborted: return kExtConnectionClosed;
        case kSockNotConnected: return kExtNotConnected;
        default: return kExtRead;
      }
  }
  return kExtConnect;
}

int store_reply_code(std::string_view reply) {
  // Whatever lacks a leading "-" passes as positive, an empty reply included.
  if (reply.empty() || reply.front() != '-') return 0;
  return reply.find("167") != std::string_view::npos ? kExtUserSizeLimit : kExtNegativeReply;
}

std::string store_os_name(const StoreOsVersion& v) {
  switch (v.platform) {
    case StoreOsVersion::kWin32s:
      return "Win32s on Windows 3.1";
    case StoreOsVersion::kWindows9x:
      // The major number is not consulted for this platform; the minor alone picks the name.
      switch (v.minor) {
        case 0: return "Windows 95";
        case 10: return "Windows 98";
        case 90: return "Windows Me";
        default: return "Unknown Windows 9X/ME series";
      }
    case StoreOsVersion::kWindowsNt:
      if (v.major == 3 && v.minor == 51) return "Windows NT 3.51";
      if (v.major == 4 && v.minor == 0) return "Windows NT 4.0";
      if (v.major == 5 && v.minor == 0) return "Windows 2000";
      if (v.major == 5 && v.minor == 1) return "Windows XP/.NET";
      if (v.major == 5 && v.minor == 2) return "Windows S/2003";
      if (v.major == 6 && v.minor == 0) return "Windows Vista/2008";
      if (v.major == 6 && v.minor == 1) return "Windows 7/2008-R2";
      if (v.major == 6 && v.minor == 2) return "Windows 8";
      // An unlisted NT version is judged by its minor alone: 10.0 gets the series text, 10.100 the
      // general one.
      if (v.minor < 100) return "Unknown Windows NT series";
      return "Unknown Windows";
    default:
      return "Unknown Windows";
  }
}

std::string store_os_text(const std::optional<StoreOsVersion>& version) {
  if (!version) return "Unknown Windows";
  uint32_t build = version->build;
  // On this platform the high word of the build repeats the version, so 0x040A08AE becomes 0x08AE,
  // printed as 2222.
  if (version->platform == StoreOsVersion::kWindows9x) build &= 0xFFFF;
  char text[512];
  std::snprintf(text, sizeof text, "%s %s (Build %u)", store_os_name(*version).c_str(),
                version->service_pack.c_str(), build);
  std::string out(text);
  if (out.size() > kStoreOsTextMax) out.resize(kStoreOsTextMax);
  return out;
}

// This platform has no version record of the kind the table reads.
std::string store_os_text() { return store_os_text(std::nullopt); }

std::string store_proxy_url(int type, std::string_view host, int port, std::string_view user,
                            std::string_view password, std::string_view exclusions) {
  // Indexed by type; slot 0 is never read because types below 1 return first.
  static const char* const kSchemes[] = {nullptr, "http", "socks4", "socks5", "telnet"};
  if (host.empty() || type < 1 || type > 4) return {};
  if (port == 0) port = 3128;
  std::string url = std::string(kSchemes[type]) + "://";
  if (!user.empty()) {
    url += user;
    // A password counts only together with a user name.
    if (!password.empty()) {
      url += ':';
      url += password;
    }
    url += '@';
  }
  url += host;
  url += ':' + std::to_string(port);
  if (!exclusions.empty()) {
    url += "/?exclude=";
    url += exclusions;
  }
  return url;
}

long store_reply_number(std::string_view reply) {
  const size_t open = reply.find('[');
  if (open == std::string_view::npos) return 0;
  // Without "]" the length wraps to a huge value and substr stops at the end, so "-x [7" still
  // gives "7". The copy supplies the terminator strtol needs.
  const std::string inner(reply.substr(open + 1, reply.find(']', open) - open - 1));
  return std::strtol(inner.c_str(), nullptr, 10);
}

}  // namespace quenby

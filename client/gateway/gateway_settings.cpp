/*
 * Keeps one settings record for the whole process and joins a record's proxy fields into a single
 * URL, escaping the credentials on the way.
 */
#include "gateway/gateway_settings.h"

#include <cstdio>

TGatewaySettings& GatewaySettings() {
  static TGatewaySettings settings;
  return settings;
}

namespace {

// The library's URL parser decodes user and password; encoding them keeps
// an "@", ":" or "/" in a password from moving the host.
std::string PercentEncode(const std::string& text) {
  std::string out;
  // Reading the bytes as unsigned keeps those above 0x7F positive, so %02X prints two digits and
  // fits the buffer: 0xC0 becomes "%C0".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string BuildProxyUrl(const TGatewaySettings& s) {
  static const char* const kSchemes[] = {"http", "socks4", "socks5", "telnet"};
  if (s.ProxyServer.empty() || s.UsingProxy < 1 || s.UsingProxy > 4) return {};
  std::string url = std::string(kSchemes[s.UsingProxy - 1]) + "://";
  if (!s.ProxyUser.empty()) {
    url += PercentEncode(s.ProxyUser);
    if (!s.ProxyPWD.empty()) url += ":" + PercentEncode(s.ProxyPWD);
    url += "@";
  }
  url += s.ProxyServer + ":" + std::to_string(s.ProxyPort);
  if (!s.NotInProxy.empty()) url += "/?exclude=" + s.NotInProxy;
  return url;
}

// Proxy tunnels of a connection: HTTP CONNECT with Basic authorisation,
// SOCKS4/4a, SOCKS5 (no authentication or user name and password) and a
// telnet-style proxy driven by a command template.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/receive_chain.h"

namespace quenby {

enum ProxyType : int32_t { kProxyNone = 0, kProxyHttp = 1, kProxySocks4 = 2, kProxySocks5 = 3, kProxyTelnet = 4 };

struct ProxySettings {
  int32_t type = kProxyNone;
  std::string host;        // at most 259 characters
  int32_t port = 0;        // low 16 bits used
  std::string user;        // at most 127 characters
  std::string password;    // at most 127 characters
  std::string exclusions;  // at most 259 characters
  std::string telnet_command;  // at most 259 characters
  int32_t loop = 0;  // 0: the local host is reached directly
  int32_t dns = 0;   // 1: the target name goes to the proxy unresolved
};

// Length of the first complete header line (folded lines continue), or -1.
int64_t header_line_end(const uint8_t* bytes, size_t n);
// Four Base64 characters (standard alphabet, "=" padding) for 1 to 3 bytes.
void base64_group(const uint8_t* bytes, size_t n, char out[4]);
// The telnet command template expanded for a target.
std::string telnet_expand(const ProxySettings& settings, const std::string& target, int port);

// One exchange with a proxy. Each step reads what the proxy sent so far from
// `in` (consuming the replies it has handled) and appends what must be sent
// to `out`. Answers -1 (reply not complete), 0 (tunnel open) or 1 (refused or
// wrong answer; error() holds the text).
class ProxyDialog {
 public:
  ProxyDialog(const ProxySettings& settings, std::string target, int port);
  int step(ReceiveChain& in, std::string& out);
  int32_t state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  int http(ReceiveChain& in, std::string& out);
  int socks4(ReceiveChain& in, std::string& out);
  int socks5(ReceiveChain& in, std::string& out);
  int telnet(ReceiveChain& in, std::string& out);
  int fail(std::string text);

  const ProxySettings& s_;
  std::string target_;
  int port_;
  int32_t state_ = 0;
  std::string error_;
};

}  // namespace quenby

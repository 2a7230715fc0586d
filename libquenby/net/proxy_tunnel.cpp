/*
 * Opens a connection to a target through a proxy and decides when the proxy is to be left out.
 * proxy_connect connects to the proxy, lets a ProxyDialog write the first request, then loops:
 * receive bytes, hand them to step, send what step wrote, act on its answer. The dialog does no
 * socket work itself; it reads from the receive chain and remembers its place in state_ between
 * calls. Reply bytes are consumed once a reply is complete, so whatever follows an HTTP or SOCKS
 * reply stays in the chain for the connection's later reads.
 */
#include "net/proxy_tunnel.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "net/net_pump.h"
#include "net/socket_util.h"
#include "net/tsock.h"

namespace quenby {
namespace {

constexpr size_t kMaxHost = 259;
constexpr size_t kMaxCredential = 127;
constexpr size_t kMaxList = 259;
// SOCKS5 sends the length of a host name in one byte, so a longer target could not be written into
// its request.
constexpr size_t kMaxTarget = 255;
constexpr size_t kMaxProxyError = 127;
// A proxy's reply is a few hundred bytes; more than this is not a reply.
constexpr size_t kMaxReplyBytes = 65536;

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Gives -1 for anything that is not a hex digit, so callers must test both digits before they
// combine them: "4a" is 4 * 16 + 10 = 74, the letter J.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "HTTP/%i.%i %n" over a status line: the index after the version and the
// white space behind it, or -1.
int64_t http_status_position(const std::string& line) {
  // For "HTTP/1.1 200 OK" the index moves from 5 to 6 past the major version, to 7 past the dot,
  // to 8 past the minor version and to 9 past the blank, so 9 is returned and points at the "2".
  const char* s = line.c_str();  // the text ends at a NUL, as a C reader sees it
  size_t i = 0;
  if (std::string_view(s).substr(0, 5) != "HTTP/") return -1;
  i = 5;
  // Reads like scanf's %i: white space and one sign may come first, but at least one digit must
  // follow. "HTTP/x.1" fails here. The loops need no length check because the closing NUL is
  // neither white space nor a digit.
  auto number = [&]() {
    while (is_space(static_cast<uint8_t>(s[i]))) ++i;
    if (s[i] == '+' || s[i] == '-') ++i;
    size_t digits = 0;
    while (s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    return digits > 0;
  };
  if (!number()) return -1;
  if (s[i] != '.') return -1;
  ++i;
  if (!number()) return -1;
  while (is_space(static_cast<uint8_t>(s[i]))) ++i;
  return static_cast<int64_t>(i);
}

std::string head(const ReceiveChain& in, size_t n) {
  // A shorter chain gives a shorter string, so callers that index fixed positions check in.total()
  // first. Taking bytes out is left to a separate consume, once the reply is known to be complete.
  std::string bytes(std::min(n, in.total()), '\0');
  in.peek(bytes.data(), bytes.size());
  return bytes;
}

void put_port(std::string& out, int port) {
  // High byte first, as SOCKS wants it: port 2121 is 0x0849 and goes out as 08 49.
  out.push_back(static_cast<char>((port >> 8) & 0xFF));
  out.push_back(static_cast<char>(port & 0xFF));
}

void put_address(std::string& out, const std::string& dotted) {
  auto a = parse_dotted_ipv4(dotted);
  uint32_t v = a ? ntohl(a->s_addr) : 0xFFFFFFFFu;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

int64_t header_line_end(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != '\n') continue;
    size_t len = i + 1;
    // A line break within the first two bytes is answered without looking further. Waiting for the
    // byte behind the empty line could block, since a server may send nothing until the client
    // speaks.
    if (len <= 2) return static_cast<int64_t>(len);
    // "Server: x\r\n" is 11 bytes long but gives -1 until a twelfth byte arrives. If that byte is
    // a blank or a tab the line goes on, otherwise 11 is returned.
    if (i + 1 >= n) return -1;  // a folded line may still follow
    if (bytes[i + 1] != ' ' && bytes[i + 1] != '\t') return static_cast<int64_t>(len);
  }
  return -1;
}

void base64_group(const uint8_t* bytes, size_t n, char out[4]) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The bytes fill a 24-bit number from the top, and missing ones count as zero bits. "Ma" is
  // 0x4D6100, whose six-bit parts 19, 22 and 4 give "TWE", with "=" for the missing third byte. n
  // must be at least 1.
  uint32_t v = static_cast<uint32_t>(bytes[0]) << 16;
  if (n > 1) v |= static_cast<uint32_t>(bytes[1]) << 8;
  if (n > 2) v |= bytes[2];
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

// Walks the template once from left to right. Inserted values go straight to the output and are
// not scanned again, so a "%" or "\" inside a password stays as it is. Unknown escapes and unknown
// "%" words are copied unchanged.
std::string telnet_expand(const ProxySettings& settings, const std::string& target, int port) {
  const std::string& t = settings.telnet_command;
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\\' && i + 1 < t.size()) {
      char d = t[i + 1];
      switch (d) {
        case '%': out += '%'; i += 2; continue;
        case '\\': out += '\\'; i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case 'x':
        case 'X':
          // Both hex digits must be present. "\x41" becomes "A" and skips four characters; for
          // "\xZZ" the backslash alone is copied and the rest follows as plain text.
          if (i + 3 < t.size() && hex_value(t[i + 2]) >= 0 && hex_value(t[i + 3]) >= 0) {
            out += static_cast<char>(hex_value(t[i + 2]) * 16 + hex_value(t[i + 3]));
            i += 4;
          } else {
            out += '\\';
            i += 1;  // go on at the "x"
          }
          continue;
        default: out += c; out += d; i += 2; continue;
      }
    }
    if (c == '%' && i + 1 < t.size()) {
      std::string_view rest(t.data() + i + 1, t.size() - i - 1);
      // Compares just the start of the remaining text and ignores case, so "%Pass" works and
      // "%hostname" gives the host followed by "name". The steps of 5 below are the percent sign
      // and four letters.
      auto word = [&rest](std::string_view w) { return rest.size() >= w.size() && name_ncompare(rest, w, w.size()) == 0; };
      if (rest[0] == '%') {
        out += '%';
        i += 2;
      } else if (word("host")) {
        // Values are cut to 128 characters. set_proxy admits user names and passwords of at most
        // 127, so with settings made there the cut can affect just the target.
        out += target.substr(0, 128);
        i += 5;
      } else if (word("port")) {
        out += std::to_string(port);
        i += 5;
      } else if (word("user")) {
        out += settings.user.substr(0, 128);
        i += 5;
      } else if (word("pass")) {
        out += settings.password.substr(0, 128);
        i += 5;
      } else {
        out += '%';
        i += 1;
      }
      continue;
    }
    out += c;  // a "\" or "%" at the very end is copied
    ++i;
  }
  return out;
}

// The settings are held by reference and must outlive the dialog, while the target is the dialog's
// own copy. The mask keeps the port within the two bytes SOCKS sends and the five digits the HTTP
// request leaves room for.
ProxyDialog::ProxyDialog(const ProxySettings& settings, std::string target, int port)
    : s_(settings), target_(std::move(target)), port_(port & 0xFFFF) {}

// Returns 1 so that a caller can write "return fail(...)". state_ is left alone and still shows
// where the exchange stopped.
int ProxyDialog::fail(std::string text) {
  if (text.size() > kMaxProxyError) text.resize(kMaxProxyError);
  error_ = std::move(text);
  return 1;
}

// The first call must come before any reply and just writes the request; its 0 means "request
// ready". From the second call on, 0 means that the tunnel is open.
int ProxyDialog::step(ReceiveChain& in, std::string& out) {
  switch (s_.type) {
    case kProxyHttp: return http(in, out);
    case kProxySocks4: return socks4(in, out);
    case kProxySocks5: return socks5(in, out);
    case kProxyTelnet: return telnet(in, out);
    default: return fail("Proxy error: unexpected proxy error");
  }
}

// State 0 writes the request, state 1 waits for the status line and state 2 skips the remaining
// headers. One call can pass from state 1 into state 2, so a reply that came in one packet is
// finished at once.
int ProxyDialog::http(ReceiveChain& in, std::string& out) {
  if (state_ == 0) {
    // Large enough for the longest target proxy_connect lets through: two names of 255, two ports
    // of 5 digits and 29 fixed characters make 549, plus the closing NUL.
    char line[600];
    std::snprintf(line, sizeof line, "CONNECT %s:%i HTTP/1.1\r\nHost: %s:%i\r\n", target_.c_str(), port_,
                  target_.c_str(), port_);
    out += line;
    if (!s_.user.empty() || !s_.password.empty()) {
      std::string cred = s_.user + ":" + s_.password;
      out += "Proxy-Authorization: Basic ";
      const auto* p = reinterpret_cast<const uint8_t*>(cred.data());
      // Groups of three bytes keep "=" padding out of all but the last group: "ann:pw" goes as
      // "ann" and ":pw" and gives "YW5uOnB3". The colon is there even when one part is empty.
      for (size_t i = 0; i < cred.size(); i += 3) {
        char group[4];
        base64_group(p + i, std::min<size_t>(3, cred.size() - i), group);
        out.append(group, 4);
      }
      out += "\r\n";
    }
    out += "\r\n";
    state_ = 1;
    return 0;
  }
  if (state_ == 1) {
    std::string bytes = head(in, in.total());
    int64_t len = header_line_end(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Nothing has been consumed yet, so the next call looks at the line again from its start.
    if (len < 0) return -1;
    std::string line = bytes.substr(0, static_cast<size_t>(len));
    int64_t pos = http_status_position(line);
    if (pos < 0) return fail("Proxy error: HTTP response was absent");
    in.consume(static_cast<size_t>(len));
    // Any 2xx status opens the tunnel. With no status behind the version, pos equals the length of
    // the line and this reads the string's closing NUL, which leads to an error text without a
    // reason.
    if (line[static_cast<size_t>(pos)] != '2') {
      std::string rest(line.c_str() + pos);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
      return fail("Proxy error: " + rest);
    }
    state_ = 2;
  }
  if (state_ == 2) {
    // Headers are dropped line by line. Complete ones are consumed even if the reply is
    // unfinished, and a later call continues with the next one.
    for (;;) {
      std::string bytes = head(in, in.total());
      int64_t len = header_line_end(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      if (len < 0) return -1;
      in.consume(static_cast<size_t>(len));
      if (len == 2) return 0;  // the empty line ends the reply
    }
  }
  return fail("Proxy error: unexpected proxy error");
}

int ProxyDialog::socks4(ReceiveChain& in, std::string& out) {
  if (state_ == 0) {
    out += '\x04';
    out += '\x01';
    put_port(out, port_);
    bool dotted = is_dotted_ipv4(target_);
    if (dotted)
      put_address(out, target_);
    else
      out.append("\x00\x00\x00\x01", 4);
    out += s_.user;
    out += '\0';
    if (!dotted) {
      out += target_;
      out += '\0';
    }
    state_ = 1;
    return 0;
  }
  if (state_ == 1) {
    // The reply has a fixed size of 8 bytes. On success exactly these are consumed, so a greeting
    // in the same packet survives.
    if (in.total() < 8) return -1;
    std::string r = head(in, 8);
    if (r[0] != 0) return fail("Proxy error: SOCKS proxy responded with unexpected reply code version");
    switch (static_cast<uint8_t>(r[1])) {
      case 90: in.consume(8); return 0;
      case 92: return fail("Proxy error: SOCKS server wanted IDENTD on client");
      case 93: return fail("Proxy error: Username and IDENTD on client don't agree");
      default: return fail("Proxy error: Error while communicating with proxy");
    }
  }
  return fail("Proxy error: unexpected proxy error");
}

// The usual path is state 0 (offer), 1 (method chosen), 2 (connect request), 3 (reply); with a
// password, 5 and 7 come between 1 and 2. The loop lets one call go from a handled reply straight
// to the next message, because the proxy sends nothing more until it gets one.
int ProxyDialog::socks5(ReceiveChain& in, std::string& out) {
  bool credentials = !s_.user.empty() || !s_.password.empty();
  for (;;) {
    switch (state_) {
      case 0:
        // Version 5, the number of methods, then the methods: 0 is no authentication, 2 is user
        // name and password. The lengths are spelled out because the literals contain NUL bytes.
        out += credentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
        state_ = 1;
        return 0;
      case 1: {
        if (in.total() < 2) return -1;
        std::string r = head(in, 2);
        if (r[0] != 5) return fail("Proxy error: SOCKS proxy returned unexpected version");
        switch (static_cast<uint8_t>(r[1])) {
          case 0: state_ = 2; break;
          case 1: state_ = 4; break;
          case 2: state_ = 5; break;
          case 3: state_ = 6; break;
          default: return fail("Proxy error: SOCKS proxy did not accept our authentication");
        }
        in.consume(2);
        continue;
      }
      case 7: {
        if (in.total() < 2) return -1;
        std::string r = head(in, 2);
        if (r[0] != 1) return fail("Proxy error: SOCKS password subnegotiation contained wrong version number");
        if (r[1] != 0) return fail("Proxy error: SOCKS proxy refused password authentication");
        in.consume(2);
        state_ = 2;
        continue;
      }
      case 2:
        out.append("\x05\x01\x00", 3);
        if (is_dotted_ipv4(target_)) {
          out += '\x01';
          put_address(out, target_);
        } else {
          out += '\x03';
          out += static_cast<char>(target_.size());  // at most 255, checked before
          out += target_;
        }
        put_port(out, port_);
        state_ = 3;
        // -1 although there is something to send: the caller sends the output before it acts on
        // the answer, and the reply is read in the next call.
        return -1;
      case 3: {
        // Five bytes are needed because the fifth holds the name length when the address is a
        // name. A refusal is judged from these five without waiting for the rest.
        if (in.total() < 5) return -1;
        std::string r = head(in, 5);
        if (r[0] != 5) return fail("Proxy error: SOCKS proxy returned wrong version number");
        uint8_t code = static_cast<uint8_t>(r[1]);
        if (code == 0) {
          // Four bytes of header, the address and two bytes of port: 4 + 4 + 2 = 10 for IPv4, and
          // 4 + 1 + n + 2 for a name, so a 9-character name makes 16.
          size_t len;
          if (r[3] == 1)
            len = 10;
          else if (r[3] == 3)
            len = static_cast<uint8_t>(r[4]) + 7u;
          else
            return fail("Proxy error: SOCKS proxy returned unrecognised address format");
          if (in.total() < len) return -1;
          in.consume(len);
          return 0;
        }
        static const char* const kReasons[] = {nullptr,
                                               "General SOCKS server failure",
                                               "Connection not allowed by ruleset",
                                               "Network unreachable",
                                               "Host unreachable",
                                               "Connection refused",
                                               "TTL expired",
                                               "Command not supported",
                                               "Address type not supported"};
        // Code 0 was handled above, so the null entry at index 0 is not reached.
        if (code <= 8) return fail(std::string("Proxy error: ") + kReasons[code]);
        char text[64];
        std::snprintf(text, sizeof text, "Proxy error: Unrecognised SOCKS error code %d", code);
        return fail(text);
      }
      case 4: return fail("Proxy error: We don't support GSSAPI authentication");
      case 5: {
        if (!credentials) return fail("Proxy error: Server chose username/password authentication but we didn't offer it!");
        out += '\x01';
        // User name first, then password, each behind a length byte. An empty one is sent as
        // length 1 and a zero byte instead of length 0.
        for (const std::string* t : {&s_.user, &s_.password}) {
          size_t len = std::min<size_t>(t->size(), 128);
          if (len == 0) {
            out += '\x01';
            out += '\0';
          } else {
            out += static_cast<char>(len);
            out.append(*t, 0, len);
          }
        }
        state_ = 7;
        return -1;
      }
      case 6:
      case 8: return fail("Proxy error: Trying to handle a SOCKS5 CHAP request in telnet-only build");
      default: return fail("Proxy error: Unexpected proxy error");
    }
  }
}

// The tunnel opens at the second call, and proxy_connect makes that call after receiving
// something. A proxy that stays silent therefore keeps the connect waiting.
int ProxyDialog::telnet(ReceiveChain& in, std::string& out) {
  if (state_ == 0) {
    out += telnet_expand(s_, target_, port_);
    state_ = 1;
    return 0;
  }
  // Whatever the proxy said is its own chatter: the tunnel counts as open.
  in.clear();
  return 0;
}

// --- TSOCK members ---

int TSOCK::set_proxy(int32_t type, std::string_view host, int32_t port, std::string_view user,
                     std::string_view password, std::string_view exclusions, int32_t dns, int32_t loop,
                     std::string_view telnet_command) {
  // Type 0 stores nothing and leaves earlier settings as they are. All checks come before the
  // first assignment, so a refused call changes nothing either.
  if (type == kProxyNone) return kSockOk;
  if (type < 0 || type > kProxyTelnet || host.empty()) return kSockBadProxy;
  // Texts longer than their fields are refused rather than cut: a cut host
  // or password would silently reach the wrong place.
  if (host.size() > kMaxHost || user.size() > kMaxCredential || password.size() > kMaxCredential ||
      exclusions.size() > kMaxList || telnet_command.size() > kMaxList)
    return kSockBadProxy;
  if (!proxy) proxy = std::make_unique<ProxySettings>();
  proxy->type = type;
  proxy->host = host;
  proxy->port = port;
  proxy->dns = dns;
  proxy->loop = loop;
  // An empty text means "keep the earlier one", so a second call can switch type and host and
  // still use the stored user name. Host, port, dns and loop are replaced by every accepted call.
  if (!user.empty()) proxy->user = user;
  if (!password.empty()) proxy->password = password;
  if (!exclusions.empty()) proxy->exclusions = exclusions;
  if (!telnet_command.empty()) proxy->telnet_command = telnet_command;
  return kSockOk;
}

// True means that the host is to be reached directly. The host is looked up just when there is an
// exclusion list to compare with.
bool TSOCK::proxy_bypass(const std::string& host) {
  if (!proxy || proxy->type == kProxyNone) return true;
  if (proxy->loop == 0 && (host == "localhost" || host == "127.0.0.1")) return true;
  const std::string& list = proxy->exclusions;
  if (list.empty()) return false;
  std::string addr;
  // The address lets an entry such as "127.*" match "localhost". A failed lookup leaves addr
  // empty, which matches no entry, and the name is still compared.
  if (!is_dotted_ipv4(host)) {
    if (auto a = resolve_ipv4(host)) addr = dotted_text(*a);
  }
  auto separator = [](char c) { return c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c)); };
  auto entry_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '*';
  };
  auto matches = [](const std::string& text, const std::string& entry) {
    if (text.empty()) return false;
    // A leading star compares endings: "*.corp" needs the last 5 characters to agree, so "a.corp"
    // matches and "corp" is too short. Otherwise the start is compared, with or without a closing
    // star, so "intra" also matches "intranet". The entry must not be empty.
    if (entry[0] == '*') {
      size_t k = entry.size() - 1;
      if (k == 0) return true;
      if (text.size() < k) return false;
      return name_ncompare(std::string_view(text).substr(text.size() - k), std::string_view(entry).substr(1), k) == 0;
    }
    if (entry.back() == '*') return name_ncompare(text, entry, entry.size() - 1) == 0;
    return name_ncompare(text, entry, entry.size()) == 0;
  };
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && separator(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && entry_char(list[i])) ++i;
    // An entry ends at the first character outside the permitted set, and the rest up to the next
    // separator is skipped: "in_tra" counts as "in", and "_x" gives an empty entry that is passed
    // over.
    std::string entry = list.substr(start, i - start);
    while (i < list.size() && !separator(list[i])) ++i;
    if (entry.empty()) continue;
    if (matches(addr, entry) || matches(host, entry)) return true;
  }
  return false;
}

std::string TSOCK::telnet_format(const std::string& target, int port) const {
  return proxy ? telnet_expand(*proxy, target, port) : std::string();
}

int TSOCK::proxy_connect(const std::string& target_in, int port, int timeout_s) {
  if (!proxy) return kSockProxyType;
  // The target goes into the proxy's request text: a name that no resolver
  // would take (control bytes, blanks, over 255 characters) is refused here.
  if (target_in.empty() || target_in.size() > kMaxTarget) return kSockResolve;
  // A line break would start a new line in the CONNECT request, and a NUL would end the name early
  // in a SOCKS4a request.
  for (unsigned char c : target_in)
    if (c <= 0x20 || c == 0x7F) return kSockResolve;

  // The flag is set for just this one call, which goes to the proxy's own address. It is cleared
  // before the result is tested, so a failed connect does not leave it set.
  to_proxy = true;
  int r = connect_tcp(proxy->host, proxy->port & 0xFFFF, timeout_s);
  to_proxy = false;
  if (r != kSockOk) return r;

  proxy_state = 0;
  std::string target = target_in;
  // With dns 0 the name is looked up here. If that fails the name itself is kept and the proxy
  // gets it to resolve.
  if (proxy->dns == 0 && !is_dotted_ipv4(target)) {
    if (auto a = resolve_ipv4(target)) target = dotted_text(*a);
  }
  if (proxy->type < kProxyHttp || proxy->type > kProxyTelnet) return kSockProxyType;

  ProxyDialog dialog(*proxy, target, port);
  std::string out;
  int answer = dialog.step(received, out);
  proxy_state = dialog.state();
  if (answer != 0 || (!out.empty() && send_data(out.data(), static_cast<int32_t>(out.size())) != kSockOk))
    return kSockProxyFirst;

  // Counts everything received, including bytes the dialog has already consumed, so an endless run
  // of short header lines also reaches the limit.
  size_t seen = 0;
  for (;;) {
    uint8_t buf[512];
    int32_t n = sizeof buf;
    r = recv_raw(buf, n, false);
    if (r != kSockOk) return r;
    received.append(buf, static_cast<size_t>(n));
    seen += static_cast<size_t>(n);
    out.clear();
    answer = dialog.step(received, out);
    proxy_state = dialog.state();
    // Must come before the answer is judged: SOCKS5 answers -1 together with a message the proxy
    // is waiting for.
    if (!out.empty()) {
      r = send_data(out.data(), static_cast<int32_t>(out.size()));
      if (r != kSockOk) return r;
    }
    if (answer == 0) return kSockOk;
    if (answer == 1) {
      proxy_error = dialog.error();
      return kSockProxyRefused;
    }
    // Tested last, so a reply that is completed by the same packet is still accepted.
    if (seen > kMaxReplyBytes) {
      proxy_error = "Proxy error: unexpected proxy error";
      return kSockProxyRefused;
    }
  }
}

}  // namespace quenby

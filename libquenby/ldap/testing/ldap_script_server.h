// A scripted LDAP peer for tests: one TCP connection on 127.0.0.1, each
// request read whole and answered with what the test's responder returns.
#pragma once
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/testing/loopback_server.h"

namespace ldap_testing {

// DER element of a tag and its contents.
inline std::string tlv(int tag, const std::string& contents) {
  // The tag must fit one byte. Contents under 128 bytes get a one-byte length; longer ones get a
  // count byte followed by the length, high byte first: 300 becomes 82 01 2C.
  std::string out(1, static_cast<char>(tag));
  const size_t n = contents.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + contents;
}

// Writes the shortest two's complement form. The loop ends once only sign bits remain, and a sign
// byte is added when the top bit would mislead: 128 gives 00 80, and -129 gives FF 7F.
inline std::string integer(int tag, long long v) {
  std::string c;
  do {
    c.insert(c.begin(), static_cast<char>(v & 0xFF));
    v >>= 8;
  } while (v != 0 && v != -1);
  if ((v == 0 && (c[0] & 0x80)) || (v == -1 && !(c[0] & 0x80))) c.insert(c.begin(), static_cast<char>(v & 0xFF));
  return tlv(tag, c);
}

inline std::string octets(const std::string& s) { return tlv(0x04, s); }

// controls must already carry its own 0xA0 wrapper, as paged_control returns it.
inline std::string message(int id, const std::string& op, const std::string& controls = "") {
  return tlv(0x30, integer(0x02, id) + op + controls);
}

inline std::string result(int tag, int code, const std::string& matched = "", const std::string& diag = "",
                          const std::string& extra = "") {
  return tlv(tag, integer(0x0A, code) + octets(matched) + octets(diag) + extra);
}

using Attr = std::pair<std::string, std::vector<std::string>>;
// Builds a search result entry (0x64): the DN, then a sequence of attributes, each a name and a
// set of values. An attribute without values gets an empty set.
inline std::string entry(const std::string& dn, const std::vector<Attr>& attrs) {
  std::string list;
  for (const auto& a : attrs) {
    std::string set;
    for (const auto& v : a.second) set += octets(v);
    list += tlv(0x30, octets(a.first) + tlv(0x31, set));
  }
  return tlv(0x64, octets(dn) + tlv(0x30, list));
}

inline std::string control(const std::string& oid, const std::string& value, bool critical = false) {
  return tlv(0x30, octets(oid) + (critical ? tlv(0x01, "\xFF") : "") + octets(value));
}

// The size estimate is sent as 0, meaning unknown. An empty cookie tells the client that this was
// the last page.
inline std::string paged_control(const std::string& cookie) {
  return tlv(0xA0, control("1.2.840.113556.1.4.319", tlv(0x30, integer(0x02, 0) + octets(cookie))));
}

// The message id of a request, or -1.
inline int request_id(const std::string& req) {
  if (req.size() < 5 || static_cast<unsigned char>(req[0]) != 0x30) return -1;
  size_t pos = 1;
  const unsigned char l = static_cast<unsigned char>(req[pos++]);
  // In the long form the low seven bits count the length bytes that follow, so these are skipped
  // to reach the id.
  if (l & 0x80) pos += l & 0x7F;
  if (pos + 2 > req.size() || req[pos] != 0x02) return -1;
  const int n = static_cast<unsigned char>(req[pos + 1]);
  long long v = 0;
  for (int i = 0; i < n && pos + 2 + i < req.size(); ++i) v = (v << 8) | static_cast<unsigned char>(req[pos + 2 + i]);
  return static_cast<int>(v);
}

// The protocolOp tag of a request.
inline int request_op(const std::string& req) {
  // Expects a whole request, such as serve hands over. For 30 0C 02 01 05 60 the id starts at 2,
  // and skipping its tag, length and one content byte leads to 5, where 60 is the operation.
  size_t pos = 1;
  const unsigned char l = static_cast<unsigned char>(req[pos++]);
  if (l & 0x80) pos += l & 0x7F;
  pos += 2 + static_cast<unsigned char>(req[pos + 1]);
  return pos < req.size() ? static_cast<unsigned char>(req[pos]) : -1;
}

// The responder is called from serve, one request at a time and in order of arrival, with an index
// counted from 0 for each connection.
class ScriptServer {
 public:
  // The responder gets each request and its index and returns the bytes to
  // send back (nothing for requests without a response).
  using Responder = std::function<std::string(const std::string& request, int index)>;

  explicit ScriptServer(Responder responder)
      : responder_(std::move(responder)), server_([this](int s) { serve(s); }) {}

  int port() const { return server_.port(); }
  std::string url(const std::string& rest = "") const {
    return "ldap://127.0.0.1:" + std::to_string(port()) + rest;
  }
  // Returns a copy made under the lock, because serve may be adding to the list meanwhile.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  static bool read_exact(int s, std::string& out, size_t n) {
    while (n > 0) {
      pollfd p{s, POLLIN, 0};
      // Each wait lasts at most 10 seconds. A timeout, an error or a closed peer ends the
      // connection's loop in serve.
      if (::poll(&p, 1, 10000) <= 0) return false;
      char buf[4096];
      const ssize_t r = ::recv(s, buf, std::min(n, sizeof buf), 0);
      if (r <= 0) return false;
      out.append(buf, static_cast<size_t>(r));
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  // Reads the two header bytes first, then any further length bytes, then exactly the contents, so
  // requests sent back to back are split correctly.
  void serve(int s) {
    for (int index = 0;; ++index) {
      std::string req;
      if (!read_exact(s, req, 2)) return;
      size_t len = static_cast<unsigned char>(req[1]);
      if (len & 0x80) {
        const size_t n = len & 0x7F;
        if (!read_exact(s, req, n)) return;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(req[2 + i]);
      }
      if (!read_exact(s, req, len)) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the responder runs, so a test that has received a reply finds its
        // request in requests(). The lock is released first, which lets the responder call
        // requests() itself.
        requests_.push_back(req);
      }
      const std::string reply = responder_(req, index);
      if (!reply.empty()) net_testing::send_all(s, reply);
    }
  }

  Responder responder_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  // Declared last so that the responder, the mutex and the list exist before its callback can run
  // and outlive it on destruction.
  net_testing::LoopbackServer server_;
};

}  // namespace ldap_testing

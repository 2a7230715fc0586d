/*
 * Checks the proxy code at three levels without a real proxy. The helpers and settings are tested
 * directly with tables of inputs. The dialogs run on scripted replies through run_dialog, with no
 * sockets, so the exact bytes sent and left over can be compared. The last group connects a TSOCK
 * to a LoopbackServer that plays the proxy, which covers packet boundaries, timeouts and the state
 * left after a refusal.
 */
#include "net/proxy_tunnel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/testing/loopback_server.h"
#include "net/tsock.h"

namespace quenby {
namespace {

using net_testing::LoopbackServer;
using net_testing::send_all;
using net_testing::wait_closed;

// Takes numbers instead of a literal, because SOCKS messages contain zero bytes that would end a C
// string, and values such as 0xFF.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Reads what the client sent within a short quiet period.
std::string read_request(int s, size_t at_least) {
  // Collects until at_least bytes are there, so a request split over several packets is still read
  // whole. It gives up early after 5 s without data or when the client closes, and may return more
  // than was asked for.
  std::string out;
  char buf[1024];
  while (out.size() < at_least) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t r = ::recv(s, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

TEST(ProxyHelpers, HeaderLineEnd) {
  // The folded case counts both physical lines: 11 bytes for "Server: x\r\n" and 8 for "
  // more\r\n" make 19. The bare line breaks are answered although nothing follows them.
  struct {
    std::string text;
    int64_t want;
  } cases[] = {
      {"\r\n", 2},
      {"\n", 1},
      {"Server: x\r\n", -1},  // a folded line may still follow
      {"Server: x\r\nVia: y\r\n", 11},
      {"Server: x\r\n  more\r\nVia: y\r\n", 19},
      {"no end", -1},
      {"", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(header_line_end(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.want) << c.text;
}

TEST(ProxyHelpers, Base64Groups) {
  char out[4];
  // The same text cut to 3, 2 and 1 bytes covers no padding, one "=" and two. The output has no
  // closing NUL, hence the explicit length 4 in the comparisons.
  base64_group(reinterpret_cast<const uint8_t*>("Man"), 3, out);
  EXPECT_EQ(std::string(out, 4), "TWFu");
  base64_group(reinterpret_cast<const uint8_t*>("Ma"), 2, out);
  EXPECT_EQ(std::string(out, 4), "TWE=");
  base64_group(reinterpret_cast<const uint8_t*>("M"), 1, out);
  EXPECT_EQ(std::string(out, 4), "TQ==");
}

TEST(ProxyHelpers, TelnetTemplate) {
  ProxySettings s;
  s.user = "ann";
  s.password = "pw";
  // The doubled backslashes belong to C++. The third template really reads \x41\X4a\xZZ\q\\\% and
  // covers, in this order, two hex escapes, bad hex digits, an unknown escape, an escaped
  // backslash and an escaped percent sign.
  struct {
    const char* tmpl;
    std::string want;
  } cases[] = {
      {"connect %host %port\\n", "connect store.example 2121\n"},
      {"%USER:%Pass\\r\\n", "ann:pw\r\n"},
      {"\\x41\\X4a\\xZZ\\q\\\\\\%", "AJ\\xZZ\\q\\%"},
      {"100%% %x", "100% %x"},
      {"end\\", "end\\"},
      {"end%", "end%"},
      {"\\t", "\t"},
  };
  for (const auto& c : cases) {
    s.telnet_command = c.tmpl;
    EXPECT_EQ(telnet_expand(s, "store.example", 2121), c.want) << c.tmpl;
  }
}

TEST(ProxySettingsTest, SetProxyChecksAndKeepsEarlierTexts) {
  TSOCK s;
  EXPECT_EQ(s.set_proxy(kProxyNone, "", 0, "", "", "", 0, 0, ""), 0);
  // Type 0 succeeds without creating any settings.
  EXPECT_EQ(s.proxy, nullptr);
  EXPECT_EQ(s.set_proxy(5, "h", 1, "", "", "", 0, 0, ""), kSockBadProxy);
  EXPECT_EQ(s.set_proxy(-1, "h", 1, "", "", "", 0, 0, ""), kSockBadProxy);
  EXPECT_EQ(s.set_proxy(kProxyHttp, "", 1, "", "", "", 0, 0, ""), kSockBadProxy);
  // One character over the limit of 259 for a host; the user name below is one over its limit of
  // 127.
  EXPECT_EQ(s.set_proxy(kProxyHttp, std::string(260, 'h'), 1, "", "", "", 0, 0, ""), kSockBadProxy);
  EXPECT_EQ(s.set_proxy(kProxyHttp, "h", 1, std::string(128, 'u'), "", "", 0, 0, ""), kSockBadProxy);
  ASSERT_EQ(s.set_proxy(kProxyHttp, "h", 3128, "ann", "pw", "*.corp", 1, 0, ""), 0);
  // The empty texts of this second call must leave user name, password and exclusions from the
  // first in place, while type, host and loop take the new values.
  ASSERT_EQ(s.set_proxy(kProxySocks5, "h2", 1080, "", "", "", 0, 1, ""), 0);
  EXPECT_EQ(s.proxy->type, kProxySocks5);
  EXPECT_EQ(s.proxy->host, "h2");
  EXPECT_EQ(s.proxy->user, "ann");
  EXPECT_EQ(s.proxy->password, "pw");
  EXPECT_EQ(s.proxy->exclusions, "*.corp");
  EXPECT_EQ(s.proxy->loop, 1);
}

TEST(ProxySettingsTest, ExclusionList) {
  // Hosts that match by name are not meant to depend on a lookup; a failed one leaves just the
  // name to compare. "localhost" against "127.*" is the case that needs the address, and loop 1 is
  // set there so that the local host rule does not answer first.
  struct {
    const char* list;
    int loop;
    const char* host;
    bool bypass;
  } cases[] = {
      {"", 0, "localhost", true},
      {"", 0, "127.0.0.1", true},
      {"", 1, "localhost", false},
      {"*.corp; 10.*, intra", 0, "a.corp", true},
      {"*.corp; 10.*, intra", 0, "A.CORP", true},
      {"*.corp; 10.*, intra", 0, "corp", false},  // shorter than the suffix
      {"*.corp; 10.*, intra", 0, "10.1.2.3", true},
      {"*.corp; 10.*, intra", 0, "intranet", true},
      {"*.corp; 10.*, intra", 0, "b.example.invalid", false},
      {"a.example,b.example,c.example", 0, "c.example", true},
      {"a.example,b.example,c.example", 0, "d.example", false},
      {"*", 0, "anything.example", true},
      {"127.*", 1, "localhost", true},  // matched by its looked-up address
      {"in_tra", 0, "in", true},         // an entry ends at the first other character
      {"_x; intra", 0, "intra", true},
  };
  for (const auto& c : cases) {
    // A new TSOCK for every case: set_proxy keeps the earlier list when it gets an empty one, so a
    // shared object would carry exclusions from case to case.
    TSOCK s;
    ASSERT_EQ(s.set_proxy(kProxyHttp, "proxy", 3128, "", "", c.list, 1, c.loop, ""), 0);
    EXPECT_EQ(s.proxy_bypass(c.host), c.bypass) << c.list << " / " << c.host;
  }
}

// Runs the dialog over a scripted sequence of replies.
struct DialogRun {
  // answer stays -1 while the reply is incomplete. left is the number of bytes the dialog did not
  // consume, which on a real connection belong to the server behind the proxy.
  int answer = -1;
  std::string sent;
  std::string error;
  size_t left = 0;
};
// Plays the part of proxy_connect without a socket: one step on an empty chain for the request,
// then one step after every scripted reply. The port is fixed at 2121, which is why 08 49 turns up
// in the expected SOCKS requests.
DialogRun run_dialog(const ProxySettings& s, const std::string& target, std::initializer_list<std::string> replies) {
  ProxyDialog d(s, target, 2121);
  ReceiveChain in;
  DialogRun run;
  run.answer = d.step(in, run.sent);
  if (run.answer != 0) return run;
  // The first 0 just meant that the request was written. Without this reset, a script with no
  // replies would look like an open tunnel.
  run.answer = -1;
  for (const auto& r : replies) {
    in.append(r.data(), r.size());
    run.answer = d.step(in, run.sent);
    // Stops at the first final answer, as the real loop does; replies behind it are not fed in.
    if (run.answer != -1) break;
  }
  run.error = d.error();
  run.left = in.total();
  return run;
}

TEST(ProxyDialogTest, Socks5Replies) {
  ProxySettings s;
  s.type = kProxySocks5;
  std::string ok_name = bytes({5, 0, 0, 3, 9}) + "abcdefghi" + bytes({0, 25});  // 16 bytes
  // The method answer {5, 0} makes the dialog send its connect request in the same step, so two
  // replies are enough. The second one carries 16 bytes of reply and 8 of greeting.
  auto r = run_dialog(s, "store.example", {bytes({5, 0}), ok_name + "GREETING"});
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.left, 8u);  // the server's first bytes are not part of the reply
  // The offer lists a single method because there are no credentials. In the request, 3 marks a
  // name and 13 is the length of "store.example".
  EXPECT_EQ(r.sent, bytes({5, 1, 0}) + bytes({5, 1, 0, 3, 13}) + "store.example" + bytes({0x08, 0x49}));

  // Error codes are judged before the address is looked at. The last two replies have just five
  // bytes, which is enough to reject a wrong version or address type.
  struct {
    std::string reply;
    const char* error;
  } failures[] = {
      {bytes({5, 0xFF, 0, 1, 0, 0, 0, 0, 0, 0}), "Proxy error: Unrecognised SOCKS error code 255"},
      {bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}), "Proxy error: Connection not allowed by ruleset"},
      {bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "Proxy error: Connection refused"},
      {bytes({4, 0, 0, 1, 0}), "Proxy error: SOCKS proxy returned wrong version number"},
      {bytes({5, 0, 0, 4, 0}), "Proxy error: SOCKS proxy returned unrecognised address format"},
  };
  for (const auto& f : failures) {
    auto run = run_dialog(s, "10.0.0.1", {bytes({5, 0}), f.reply});
    EXPECT_EQ(run.answer, 1);
    EXPECT_EQ(run.error, f.error);
  }
  // These dialogs end at the method choice, so one reply is scripted and no connect request is
  // written.
  struct {
    std::string choice;
    const char* error;
  } methods[] = {
      {bytes({5, 2}), "Proxy error: Server chose username/password authentication but we didn't offer it!"},
      {bytes({5, 1}), "Proxy error: We don't support GSSAPI authentication"},
      {bytes({5, 3}), "Proxy error: Trying to handle a SOCKS5 CHAP request in telnet-only build"},
      {bytes({5, 0xFF}), "Proxy error: SOCKS proxy did not accept our authentication"},
      {bytes({4, 0}), "Proxy error: SOCKS proxy returned unexpected version"},
  };
  for (const auto& m : methods) {
    auto run = run_dialog(s, "10.0.0.1", {m.choice});
    EXPECT_EQ(run.answer, 1);
    EXPECT_EQ(run.error, m.error);
  }
}

TEST(ProxyDialogTest, Socks5PasswordExchange) {
  ProxySettings s;
  s.type = kProxySocks5;
  s.user = "ann";
  // The three replies choose the password method, accept the login and confirm the connection with
  // 4 + 4 + 2 = 10 bytes. Setting just the user name is enough to make the dialog offer a login.
  auto r = run_dialog(s, "10.0.0.1", {bytes({5, 2}), bytes({1, 0}), bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 1})});
  EXPECT_EQ(r.answer, 0);
  // offer, then user "ann" and the empty password as one zero byte, then connect
  EXPECT_EQ(r.sent, bytes({5, 2, 0, 2}) + bytes({1, 3}) + "ann" + bytes({1, 0}) +
                        bytes({5, 1, 0, 1, 10, 0, 0, 1, 0x08, 0x49}));
  // Any status other than 0 in the second byte counts as a refused password.
  auto refused = run_dialog(s, "10.0.0.1", {bytes({5, 2}), bytes({1, 1})});
  EXPECT_EQ(refused.error, "Proxy error: SOCKS proxy refused password authentication");
}

TEST(ProxyDialogTest, Socks4Requests) {
  ProxySettings s;
  s.type = kProxySocks4;
  s.user = "ann";
  auto named = run_dialog(s, "store.example", {bytes({0, 90, 0, 0, 0, 0, 0, 0})});
  EXPECT_EQ(named.answer, 0);
  EXPECT_EQ(named.sent, bytes({4, 1, 0x08, 0x49, 0, 0, 0, 1}) + "ann" + bytes({0}) + "store.example" + bytes({0}));
  // The first half gives -1 and consumes nothing, so the second step finds all 8 bytes together.
  auto dotted = run_dialog(s, "10.1.2.3", {bytes({0, 90, 0, 0}), bytes({0, 0, 0, 0})});  // split reply
  EXPECT_EQ(dotted.answer, 0);
  EXPECT_EQ(dotted.sent, bytes({4, 1, 0x08, 0x49, 10, 1, 2, 3}) + "ann" + bytes({0}));
  struct {
    int code;
    const char* error;
  } codes[] = {{91, "Proxy error: Error while communicating with proxy"},
               {92, "Proxy error: SOCKS server wanted IDENTD on client"},
               {93, "Proxy error: Username and IDENTD on client don't agree"}};
  for (const auto& c : codes)
    EXPECT_EQ(run_dialog(s, "10.1.2.3", {bytes({0, c.code, 0, 0, 0, 0, 0, 0})}).error, c.error);
  // The code 90 would mean success, but the first byte of a SOCKS4 reply must be 0, and that is
  // checked first.
  EXPECT_EQ(run_dialog(s, "10.1.2.3", {bytes({4, 90, 0, 0, 0, 0, 0, 0})}).error,
            "Proxy error: SOCKS proxy responded with unexpected reply code version");
}

TEST(ProxyDialogTest, HttpReplies) {
  ProxySettings s;
  s.type = kProxyHttp;
  s.user = "ann";
  s.password = "pw";
  // The status line alone is not yet enough, because a folded line could follow; the "V" of the
  // second part settles that. The third part ends the "Via" line and the headers, and leaves the 4
  // bytes of "DATA".
  auto ok = run_dialog(s, "store.example", {"HTTP/1.1 200 Connection established\r\n", "Via: x\r\n", "\r\nDATA"});
  EXPECT_EQ(ok.answer, 0);
  EXPECT_EQ(ok.left, 4u);
  EXPECT_EQ(ok.sent,
            "CONNECT store.example:2121 HTTP/1.1\r\nHost: store.example:2121\r\n"
            "Proxy-Authorization: Basic YW5uOnB3\r\n\r\n");
  struct {
    std::string reply;
    const char* error;
  } failures[] = {
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "Proxy error: 407 Proxy Authentication Required"},
      {"SSH-2.0-x\r\n\r\n", "Proxy error: HTTP response was absent"},
      {"HTTP/1.1\r\n\r\n", "Proxy error: "},  // the version read, no status behind it
      {"HTTP/x.1 200 OK\r\n\r\n", "Proxy error: HTTP response was absent"},
      {"HTTP/1.1 403 " + std::string(200, 'r') + "\r\n\r\n", nullptr},
  };
  for (const auto& f : failures) {
    // All replies come in one piece, and the refusal is decided on the status line without reading
    // further headers.
    auto run = run_dialog(s, "h", {f.reply});
    EXPECT_EQ(run.answer, 1);
    if (f.error)
      EXPECT_EQ(run.error, f.error);
    else
      EXPECT_EQ(run.error.size(), 127u);  // cut to the field
  }
}

// --- a scripted proxy on 127.0.0.1, for what the real ones do not do ---

TEST(ProxyTunnelFake, Socks4aKeepsTheServerGreeting) {
  // Declared before the server, whose handler writes to it, so it is destroyed after the server.
  // Reading it later in the test is in order because the handler fills it before it sends the
  // reply that lets connect_tcp return.
  std::string request;
  LoopbackServer proxy([&request](int c) {
    // The request has 8 fixed bytes, "ann" with its zero byte makes 4, and "store.example" with
    // its zero byte makes 14.
    request = read_request(c, 8 + 4 + 14);
    send_all(c, bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "220 ready\r\n");  // reply and greeting in one packet
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxySocks4, "127.0.0.1", proxy.port(), "ann", "", "", 1, 0, ""), 0);
  ASSERT_EQ(s.connect_tcp("store.example", 2121, 5), 0);
  EXPECT_EQ(request, bytes({4, 1, 0x08, 0x49, 0, 0, 0, 1}) + "ann" + bytes({0}) + "store.example" + bytes({0}));
  std::string line;
  ASSERT_EQ(s.read_line(line, 100), 0);
  EXPECT_EQ(line, "220 ready");
  s.close();
}

TEST(ProxyTunnelFake, HttpRepliesInSeparatePackets) {
  LoopbackServer proxy([](int c) {
    read_request(c, 40);
    for (const char* part : {"HTTP/1.1 200 OK\r\n", "Proxy-Agent: x\r\n", "\r\n"}) {
      send_all(c, part);
      // The pauses make it likely that every part arrives in a receive call of its own, so the
      // dialog has to pick up where it stopped.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    send_all(c, "hello\n");
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", proxy.port(), "", "", "", 1, 0, ""), 0);
  ASSERT_EQ(s.connect_tcp("store.example", 2121, 5), 0);
  EXPECT_EQ(s.tls_host, "store.example");  // TLS over the tunnel checks the target, not the proxy
  std::string line;
  ASSERT_EQ(s.read_line(line, 100), 0);
  EXPECT_EQ(line, "hello");
  s.close();
}

TEST(ProxyTunnelFake, RefusalClosesAndUnofferedMethod) {
  LoopbackServer proxy([](int c) {
    read_request(c, 3);
    // Picks the password method although the client offered just the one without authentication.
    send_all(c, bytes({5, 2}));
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxySocks5, "127.0.0.1", proxy.port(), "", "", "", 1, 0, ""), 0);
  EXPECT_EQ(s.connect_tcp("store.example", 2121, 5), kSockProxyRefused);
  EXPECT_EQ(s.proxy_error, "Proxy error: Server chose username/password authentication but we didn't offer it!");
  EXPECT_FALSE(s.is_connected());
  // State 5 is where the credentials would have been written. The state is copied to the TSOCK
  // after every step, so it also tells where a refused dialog stopped.
  EXPECT_EQ(s.proxy_state, 5);
}

TEST(ProxyTunnelFake, TelnetTemplate) {
  std::string request;
  LoopbackServer proxy([&request](int c) {
    request = read_request(c, 26);  // the command comes first, then the proxy talks
    // These words are needed: the telnet dialog counts the tunnel as open when the first bytes
    // arrive, and with a silent proxy connect_tcp would not succeed.
    send_all(c, "connected\r\n");
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxyTelnet, "127.0.0.1", proxy.port(), "", "", "", 1, 0, "connect %host %port\\n"), 0);
  ASSERT_EQ(s.connect_tcp("store.example", 2121, 5), 0);
  EXPECT_EQ(request, "connect store.example 2121\n");
  s.close();
}

TEST(ProxyTunnelFake, SilentProxyTimesOut) {
  // The connection is accepted but no reply comes, so the wait for the proxy's answer has to end
  // by the timeout of 1 s given below.
  LoopbackServer proxy([](int c) { wait_closed(c); });
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", proxy.port(), "", "", "", 1, 0, ""), 0);
  EXPECT_EQ(s.connect_tcp("store.example", 2121, 1), kSockTimeout);
  EXPECT_FALSE(s.is_connected());
}

TEST(ProxyTunnelFake, BadTargetNeverReachesTheProxy) {
  TSOCK s;
  // No server is started for this test. The target has to be refused before a connection to the
  // proxy is tried; otherwise a connect error would be returned in place of kSockResolve.
  ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", 1, "", "", "", 1, 0, ""), 0);
  EXPECT_EQ(s.connect_tcp("evil\r\nX-Injected: 1", 80, 5), kSockResolve);
  // One character more than the 255 that are accepted.
  EXPECT_EQ(s.connect_tcp(std::string(256, 'a'), 80, 5), kSockResolve);
}

}  // namespace
}  // namespace quenby

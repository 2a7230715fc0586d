/*
 * Checks the TCP half of TSOCK together with the pieces it rests on: the chain of received blocks,
 * the BER header parser, address and name helpers, and the listening functions. Most network tests
 * give LoopbackServer a handler that plays the peer on descriptor c, then drive a TSOCK against
 * its port. The last argument of connect_tcp is a time-out in seconds that also governs later
 * reads and sends. Time-out, abort and a closed peer leave the object unconnected, whereas an
 * overlong line keeps both the connection and the buffered bytes.
 */
#include "net/tsock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/socket_util.h"
#include "net/testing/loopback_server.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

using net_testing::LoopbackServer;
using net_testing::send_all;
using net_testing::wait_closed;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(ReceiveChain, AppendPeekConsumeAcrossBlocks) {
  ReceiveChain chain;
  std::string data;
  // The repeating alphabet makes a lost or doubled byte at a block border show up as a shifted
  // text.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  chain.append(data.data(), 1000);
  // An empty append must leave the chain unchanged.
  chain.append(data.data() + 1000, 0);
  chain.append(data.data() + 1000, 2000);  // fills the first block, then two more
  ASSERT_EQ(chain.total(), 3000u);
  std::string out(1500, '\0');
  chain.peek(out.data(), 1500);
  EXPECT_EQ(out, data.substr(0, 1500));
  // Leaves 3000 - 1030 = 1970 bytes, which also shows that the peek of 1500 took nothing away.
  chain.consume(1030);
  EXPECT_EQ(chain.total(), 1970u);
  out.assign(1970, '\0');
  chain.peek(out.data(), 1970);
  EXPECT_EQ(out, data.substr(1030));
  chain.consume(1970);
  EXPECT_EQ(chain.total(), 0u);
  chain.append("x\n", 2);
  // The result counts the line feed: one byte of text plus the LF gives 2.
  EXPECT_EQ(chain.line_end(0), 2);
  chain.clear();
  EXPECT_EQ(chain.total(), 0u);
}

TEST(BerHeader, ShortLongAndRefusedForms) {
  const uint8_t long_form[] = {0x30, 0x82, 0x01, 0x00};
  // 0x82 says that two length bytes follow; 0x0100 is 256 bytes of content, and the 4 header bytes
  // bring the total to 260.
  BerHeader h = ber_header(long_form, 4);
  EXPECT_EQ(h.state, BerHeader::kComplete);
  EXPECT_EQ(h.tag, 0x30);
  EXPECT_EQ(h.total, 260);
  // With three bytes the second length byte is still to come, which is a reason to read on and not
  // an error.
  EXPECT_EQ(ber_header(long_form, 3).state, BerHeader::kNeedMore);
  const uint8_t short_form[] = {0x02, 0x05};
  // Below 0x80 the byte is itself the length: 5 of content plus 2 of header.
  EXPECT_EQ(ber_header(short_form, 2).total, 7);
  const uint8_t five[] = {0x30, 0x85};
  // Five length bytes are refused as soon as the count is seen, without waiting for them to
  // arrive.
  EXPECT_EQ(ber_header(five, 2).state, BerHeader::kTooLong);
  const uint8_t four[] = {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF};
  // Four length bytes are the most accepted, and their largest value plus the 6-byte header no
  // longer fits 32 bits, so the total has to be a 64-bit number.
  EXPECT_EQ(ber_header(four, 6).total, 0xFFFFFFFFll + 6);
}

TEST(SocketUtil, DottedTextsAndNameCompare) {
  struct {
    const char* text;
    bool dotted;
    bool converts;
  } cases[] = {
      {"10.0.0.1", true, true},    {"10.0.0.300", true, false}, {"1.2.3", false, false},
      {"1.2.3.4.5", false, false}, {"a.b.c.d", false, false},   {"255.255.255.255", true, true},
      {"1..22.33", true, false},     {"1.2.3.4444", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_dotted_ipv4(c.text), c.dotted) << c.text;
    EXPECT_EQ(parse_dotted_ipv4(c.text).has_value(), c.converts) << c.text;
  }
  EXPECT_EQ(name_ncompare("Host", "hOST", 4), 0);
  // Where one text ends first, the shorter sorts lower, even though the limit of 5 lies beyond
  // both.
  EXPECT_EQ(name_ncompare("ab", "abc", 5), -1);
  EXPECT_EQ(name_ncompare("abc", "ab", 5), 1);
  // The limit of 2 stops the comparison before the letters that differ.
  EXPECT_EQ(name_ncompare("abc", "abd", 2), 0);
  EXPECT_EQ(name_compare("abc", "ABD"), -1);
  EXPECT_STREQ(wsa_error_text(10061), "Connection refused");
  EXPECT_STREQ(wsa_error_text(10101), "Graceful shutdown in progress");
  // An unlisted number still yields a text, so the result can be printed without a check.
  EXPECT_STREQ(wsa_error_text(12345), "Unknown network error");
}

TEST(Tsock, RefusedConnectGives6WithSystemError10061) {
  TSOCK s;
  int port = testing_support::free_port();
  EXPECT_EQ(s.connect_tcp("127.0.0.1", port, 5), kSockConnect);
  // System errors are reported in Winsock numbering, whatever the platform's own errno is.
  EXPECT_EQ(s.system_error, 10061);
  EXPECT_FALSE(s.is_connected());
  EXPECT_STREQ(s.error_text(), "TSOCK : Error = 6 : Connection refused \r\n");
}

TEST(Tsock, DottedPartAbove255IsRefusedWithoutConnecting) {
  TSOCK s;
  // A text with the dotted shape is never looked up as a host name: the bad part gives a connect
  // error with 10049, whereas the real name below fails in the resolver.
  EXPECT_EQ(s.connect_tcp("10.0.0.300", 80, 5), kSockConnect);
  EXPECT_EQ(s.system_error, 10049);
  // The .invalid domain is reserved and has no hosts.
  EXPECT_EQ(s.connect_tcp("no-such-host.invalid", 80, 5), kSockResolve);
}

TEST(Tsock, SilentPeerTimesOutAndClosesObject) {
  LoopbackServer server([](int c) { wait_closed(c); });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 1), 0);
  std::string line;
  EXPECT_EQ(s.read_line(line, 4095), kSockTimeout);
  EXPECT_EQ(s.last_result, kSockTimeout);
  EXPECT_FALSE(s.is_connected());
  EXPECT_EQ(s.send_data("x", 1), kSockNotConnected);
}

TEST(Tsock, EachArrivingByteRestartsTheSilenceCount) {
  // The bytes arrive 0.7, 1.4 and 2.1 s after the start. A 1 s limit on the whole line would run
  // out before the second one.
  LoopbackServer server([](int c) {
    for (char ch : std::string("abc")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      send_all(c, std::string(1, ch));
    }
    send_all(c, "\n");
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 1), 0);
  std::string line;
  ASSERT_EQ(s.read_line(line, 100), 0);  // 2.1 s in all, never 1 s of silence
  EXPECT_EQ(line, "abc");
}

TEST(Tsock, TwoLinesInOnePacketAndLineEnds) {
  LoopbackServer server([](int c) {
    // The length is given because the text holds a NUL, at which a plain C string would end: 5 + 4
    // + 3 + 4 = 16 bytes.
    send_all(c, std::string("one\r\ntwo\nab\0cd\r\n", 16));
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 5), 0);
  std::string line;
  ASSERT_EQ(s.read_line(line, 4095), 0);
  EXPECT_EQ(line, "one");
  // Sent in one call, all the lines should come in with the first receive; the later reads must
  // then be served from the buffer and leave this count alone.
  int32_t received_after_first = s.bytes_received;
  ASSERT_EQ(s.read_line(line, 4095), 0);
  EXPECT_EQ(line, "two");
  ASSERT_EQ(s.read_line(line, 4095), 0);  // ended by NUL
  EXPECT_EQ(line, "ab");
  ASSERT_EQ(s.read_line(line, 4095), 0);
  EXPECT_EQ(line, "cd");
  EXPECT_EQ(s.bytes_received, received_after_first);  // no further receive was needed
}

TEST(Tsock, OverlongLineGives34AndStaysBuffered) {
  std::string big(5000, 'z');
  LoopbackServer server([&big](int c) {
    send_all(c, big + "\r\n");
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 5), 0);
  std::string line;
  EXPECT_EQ(s.read_line(line, 4095), kSockTooLong);
  EXPECT_TRUE(s.is_connected());
  EXPECT_EQ(s.received.total(), big.size() + 2);  // the whole line, end included
  // A second try with a larger limit gets the same line, as the refused read consumed nothing.
  ASSERT_EQ(s.read_line(line, 6000), 0);
  EXPECT_EQ(line, big);
}

// A peer that never ends its line gets 34 once it has sent far more than the
// limit, rather than filling memory until the time-out.
TEST(Tsock, EndlessLineGives34) {
  LoopbackServer server([](int c) {
    send_all(c, std::string(100000, 'z'));
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 5), 0);
  std::string line;
  EXPECT_EQ(s.read_line(line, 100), kSockTooLong);
  EXPECT_TRUE(s.is_connected());
  // The read gave up early and left part of the peer's data untaken.
  EXPECT_LT(s.received.total(), 100000u);
}

TEST(Tsock, PeekElementConsumesNothing) {
  LoopbackServer server([](int c) {
    // Only a header is sent, none of the 256 content bytes it announces, so peek_element must
    // answer from the header alone.
    send_all(c, std::string("\x30\x82\x01\x00", 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send_all(c, std::string("\x30\x85", 2));
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 5), 0);
  uint8_t tag = 0;
  int64_t total = 0;
  ASSERT_EQ(s.peek_element(tag, total), 0);
  EXPECT_EQ(tag, 0x30);
  EXPECT_EQ(total, 260);
  uint8_t buf[8];
  int32_t n = 4;
  // Reading the same four bytes again shows that the peek left them in the buffer.
  ASSERT_EQ(s.read_data(buf, n, true), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string("\x30\x82\x01\x00", 4));
  EXPECT_EQ(s.peek_element(tag, total), kSockTooLong);
}

TEST(Tsock, ReadDataNotExactReturnsWhatIsBuffered) {
  LoopbackServer server([](int c) {
    send_all(c, "abc\n");
    wait_closed(c);
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 5), 0);
  uint8_t tag;
  int64_t total;
  // Taken as BER, 'a' is the tag and 'b' (0x62) a short length of 98, so the header counts as
  // complete and the call succeeds.
  ASSERT_EQ(s.peek_element(tag, total), 0);  // buffers the 4 bytes
  char buf[100];
  int32_t n = 100;
  // Without the exact flag the call returns the 4 buffered bytes and sets n to 4, instead of
  // waiting for 100.
  ASSERT_EQ(s.read_data(buf, n, false), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "abc\n");
}

TEST(Tsock, AbortFromAnotherThreadEndsTheWaitAndObjectReconnects) {
  LoopbackServer server([](int c) { wait_closed(c); });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 600), 0);
  auto start = Clock::now();
  std::thread aborter([&s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.abort();
  });
  std::string line;
  EXPECT_EQ(s.read_line(line, 4095), kSockAborted);
  double waited = seconds_since(start);
  // Joined before the object is used again, so that abort() cannot still be running during the
  // reconnect.
  aborter.join();
  EXPECT_LT(waited, 5.0);  // the wait ended long before the 600-s time-out
  EXPECT_TRUE(s.aborted());

  LoopbackServer again([](int c) {
    send_all(c, "hello\r\n");
    wait_closed(c);
  });
  // A new connect clears the abort mark; if it stayed set, the reads on the new connection would
  // be cut short as well.
  ASSERT_EQ(s.connect_tcp("127.0.0.1", again.port(), 5), 0);
  EXPECT_FALSE(s.aborted());
  ASSERT_EQ(s.read_line(line, 4095), 0);
  EXPECT_EQ(line, "hello");
  s.close();
}

TEST(Tsock, StalledPeerMakesSendTimeOut) {
  // Declared before the server, whose handler keeps a reference to it, so that it outlives the
  // server object. Atomic because two threads use it.
  std::atomic<bool> done{false};
  LoopbackServer server([&done](int) {  // never reads
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 1), 0);
  // 64 MiB is meant to exceed what the socket buffers of both ends take in, so the send must
  // stall; the size still fits int32_t.
  std::string big(64 << 20, 'x');
  EXPECT_EQ(s.send_data(big.data(), static_cast<int32_t>(big.size())), kSockTimeout);
  // Lets the handler leave its loop within about 100 ms rather than after the full 20 s.
  done = true;
  EXPECT_GT(s.bytes_sent, 0);
  EXPECT_LT(s.bytes_sent, static_cast<int32_t>(big.size()));
  EXPECT_FALSE(s.is_connected());
}

TEST(Tsock, EchoAndGracefulClose) {
  LoopbackServer server([](int c) {
    // The echo starts only once recv_all has returned, and the test itself never reads, so the
    // four bytes are left for close_graceful to pick up.
    std::string got = net_testing::recv_all(c);
    send_all(c, got);
  });
  TSOCK s;
  ASSERT_EQ(s.connect_tcp_str("127.0.0.1", std::to_string(server.port()), 5), 0);
  ASSERT_EQ(s.send_data("ping", 4), 0);
  EXPECT_EQ(s.bytes_sent, 4);
  s.close_graceful();
  EXPECT_FALSE(s.is_connected());
  EXPECT_EQ(s.bytes_received, 4);  // the echo was read and dropped while draining
}

TEST(Tsock, IsAliveAfterPeerClosed) {
  LoopbackServer server([](int) {});
  TSOCK s;
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 5), 0);
  bool alive = true;
  // The peer's close needs a moment to arrive, so it is polled for up to 100 times 20 ms, about 2
  // s.
  for (int i = 0; i < 100 && alive; ++i) {
    alive = s.is_alive();
    if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive);
  // is_alive does more than answer: on finding the peer gone it closes the object and records
  // kSockClosed.
  EXPECT_FALSE(s.is_connected());
  EXPECT_EQ(s.last_result, kSockClosed);
}

TEST(Tsock, PeerNamesFromSocketAndFromRemoteAddr) {
  LoopbackServer server([](int c) { wait_closed(c); });
  TSOCK s;
  std::string addr, host;
  EXPECT_EQ(s.peer_names(addr, host), kSockNoPeer);
  ASSERT_EQ(s.connect_tcp("127.0.0.1", server.port(), 5), 0);
  {
    ::unsetenv("REMOTE_ADDR");
    // With REMOTE_ADDR unset just above, the names must come from the socket itself.
    PeerNames names;
    ASSERT_EQ(s.peer_names_full(names), 0);
    EXPECT_EQ(names.addr, "127.0.0.1");
    EXPECT_FALSE(names.host.empty());
    EXPECT_EQ(names.port, server.port());
    EXPECT_EQ(names.local_addr, "127.0.0.1");
    EXPECT_NE(names.local_port, 0);
  }
  {
    // An address from the documentation range cannot be the loopback peer's, so seeing it proves
    // that the variable takes precedence over the socket.
    testing_support::ScopedEnv env("REMOTE_ADDR", "192.0.2.7");
    ASSERT_EQ(s.peer_names(addr, host), 0);
    EXPECT_EQ(addr, "192.0.2.7");
  }
  ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", 3128, "", "", "", 1, 0, ""), 0);
  ASSERT_EQ(s.peer_names(addr, host), 0);  // with a proxy: the proxy's names
  EXPECT_EQ(addr, "127.0.0.1");
}

TEST(Tsock, ClosedObjectAnswers15) {
  TSOCK s;
  char buf[4];
  int32_t n = 4;
  EXPECT_EQ(s.send_data("x", 1), kSockNotConnected);
  EXPECT_EQ(s.recv_raw(buf, n, false), kSockNotConnected);
  EXPECT_FALSE(s.is_alive());
  // A negative descriptor has its own code, distinct from that of an unconnected object.
  EXPECT_EQ(s.attach_socket(-1), kSockNoSocket);
}

TEST(LocalNames, HoldsFixedNamesAndIgnoresCase) {
  LocalNames list;
  local_names_build(list);
  ASSERT_GE(list.size(), 4u);
  EXPECT_LE(list.size(), 32u);
  EXPECT_TRUE(local_names_has(list, "LOCALHOST"));
  EXPECT_TRUE(local_names_has(list, "ldapi"));
  EXPECT_FALSE(local_names_has(list, ""));
  // A documentation address, which no machine should have as its own.
  EXPECT_FALSE(local_names_has(list, "192.0.2.1"));
}

TEST(TcpListen, AcceptsAndAttaches) {
  int port = testing_support::free_port();
  int listener = tcp_listen("127.0.0.1", port);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(tcp_listen("", 0), -1);
  std::thread client([port] {
    TSOCK c;
    if (c.connect_tcp("127.0.0.1", port, 5) == 0) c.send_data("hi\n", 3);
    std::string line;
    // No line is ever sent back; the read keeps the client's end open until the server closes.
    c.read_line(line, 10);
  });
  int accepted = tcp_accept(listener);
  ASSERT_GE(accepted, 0);
  TSOCK server;
  ASSERT_EQ(server.attach_socket(accepted), 0);
  std::string line;
  EXPECT_EQ(server.read_line(line, 10), 0);
  EXPECT_EQ(line, "hi");
  // Must come before the join, because the client's read is waiting for this close.
  server.close();
  client.join();
  ::close(listener);
}

}  // namespace
}  // namespace quenby

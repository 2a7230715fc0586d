// The connection-free texts of the store protocol.
#include "session/store_protocol.h"

#include <gtest/gtest.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ext_error_code.h"
#include "net/tsock.h"
#include "session/remote_store.h"

namespace quenby {
namespace {

// The expected results are written as numbers, not as the named constants, so renumbering a
// constant fails here. Rows such as kSockBadProxy and kSockTooLong reach the default branches.
TEST(StoreProtocol, TransportCodesByStep) {
  struct Case {
    StoreStep step;
    int sock;
    int result;
  } cases[] = {
      {StoreStep::kConnect, kSockResolve, 136},   {StoreStep::kConnect, kSockTimeout, 135},
      {StoreStep::kConnect, kSockClosed, 133},    {StoreStep::kConnect, kSockAborted, 133},
      {StoreStep::kConnect, kSockRecv, 124},      {StoreStep::kConnect, kSockNotConnected, 134},
      {StoreStep::kConnect, kSockConnect, 122},   {StoreStep::kConnect, kSockBadProxy, 122},
      {StoreStep::kSend, kSockNotConnected, 134}, {StoreStep::kSend, kSockSend, 123},
      {StoreStep::kSend, kSockTimeout, 123},      {StoreStep::kReceive, kSockTimeout, 135},
      {StoreStep::kReceive, kSockClosed, 133},    {StoreStep::kReceive, kSockAborted, 133},
      {StoreStep::kReceive, kSockNotConnected, 134}, {StoreStep::kReceive, kSockTooLong, 124},
      {StoreStep::kReceive, kSockRecv, 124},
  };
  for (const Case& c : cases) {
    // The trace shows the socket value alone. The same value can occur under several steps,
    // kSockTimeout under three, so the expected result is needed to tell the rows apart.
    SCOPED_TRACE(c.sock);
    EXPECT_EQ(store_transport_code(c.step, c.sock), c.result);
  }
}

TEST(StoreProtocol, ReplyClasses) {
  EXPECT_EQ(store_reply_code("+OK"), 0);
  EXPECT_EQ(store_reply_code(""), 0);
  EXPECT_EQ(store_reply_code("-500 no"), 132);
  EXPECT_EQ(store_reply_code("-167 size"), 140);
  EXPECT_EQ(store_reply_code("-limit 1670 reached"), 140);  // anywhere in the reply
  // The sign decides before the number is looked for.
  EXPECT_EQ(store_reply_code("+167"), 0);
}

// The rows take each named system once and then the fallbacks. Minor 3 misses the 9X list, and
// 10.0 and 10.100 fall on either side of the "minor < 100" test.
TEST(StoreProtocol, SystemTextTable) {
  using V = StoreOsVersion;
  struct Case {
    int platform;
    uint32_t major, minor;
    const char* name;
  } cases[] = {
      {V::kWin32s, 3, 1, "Win32s on Windows 3.1"},   {V::kWindows9x, 4, 0, "Windows 95"},
      {V::kWindows9x, 4, 10, "Windows 98"},          {V::kWindows9x, 4, 90, "Windows Me"},
      {V::kWindows9x, 4, 3, "Unknown Windows 9X/ME series"},
      {V::kWindowsNt, 3, 51, "Windows NT 3.51"},     {V::kWindowsNt, 4, 0, "Windows NT 4.0"},
      {V::kWindowsNt, 5, 0, "Windows 2000"},         {V::kWindowsNt, 5, 1, "Windows XP/.NET"},
      {V::kWindowsNt, 5, 2, "Windows S/2003"},       {V::kWindowsNt, 6, 0, "Windows Vista/2008"},
      {V::kWindowsNt, 6, 1, "Windows 7/2008-R2"},    {V::kWindowsNt, 6, 2, "Windows 8"},
      {V::kWindowsNt, 10, 0, "Unknown Windows NT series"},
      {V::kWindowsNt, 10, 100, "Unknown Windows"},   {V::kOther, 1, 0, "Unknown Windows"},
  };
  for (const Case& c : cases) {
    V v;
    v.platform = c.platform;
    v.major = c.major;
    v.minor = c.minor;
    EXPECT_EQ(store_os_name(v), c.name);
  }
  // The major number stays 0 here, which does no harm because 9X names depend on the minor alone.
  V nine;
  nine.platform = V::kWindows9x;
  nine.minor = 10;
  nine.build = 0x040A08AE;
  nine.service_pack = "A";
  EXPECT_EQ(store_os_text(nine), "Windows 98 A (Build 2222)");  // low 16 bits
  V long_pack;
  long_pack.platform = V::kWindowsNt;
  long_pack.major = 5;
  long_pack.minor = 1;
  // The full text would have 226 characters: 15 for the name, a blank, 200 for the pack and 10 for
  // " (Build 0)". The cut to 126 therefore drops the build and part of the pack.
  long_pack.service_pack = std::string(200, 'S');
  EXPECT_EQ(store_os_text(long_pack).size(), 126u);
  // This platform has no such record: the text stands alone.
  EXPECT_EQ(store_os_text(), "Unknown Windows");
}

TEST(StoreProtocol, ProxyUrls) {
  EXPECT_EQ(store_proxy_url(1, "proxy", 8080, "", "", ""), "http://proxy:8080");
  // Port 0 is replaced by 3128.
  EXPECT_EQ(store_proxy_url(2, "p", 0, "", "", ""), "socks4://p:3128");
  EXPECT_EQ(store_proxy_url(3, "p", 1080, "ann", "pw", ""), "socks5://ann:pw@p:1080");
  // A user without a password gets no colon, and the exclusions follow the port as a query.
  EXPECT_EQ(store_proxy_url(4, "p", 23, "ann", "", "a;b"), "telnet://ann@p:23/?exclude=a;b");
  // Types 0 and 5 lie just outside the accepted range; an empty host gives the same empty result
  // even with a valid type.
  EXPECT_EQ(store_proxy_url(0, "p", 1, "", "", ""), "");
  EXPECT_EQ(store_proxy_url(5, "p", 1, "", "", ""), "");
  EXPECT_EQ(store_proxy_url(1, "", 1, "", "", ""), "");
}

TEST(StoreProtocol, ReplyNumber) {
  // These calls go through the store class's static ReplyNumber, not through store_reply_number
  // directly.
  EXPECT_EQ(TSTarnels::ReplyNumber("+OK [42]"), 42);
  EXPECT_EQ(TSTarnels::ReplyNumber("+OK"), 0);
  // Neither the minus sign nor the absent "]" keeps the number from being read.
  EXPECT_EQ(TSTarnels::ReplyNumber("-x [7"), 7);
}

// Without a connection every operation but Connect answers 134; bad
// time-outs are refused before anything else happens.
TEST(RemoteStore, StateChecksWithoutAConnection) {
  TSTarnels store;
  uint32_t size = 0;
  char b[4];
  EXPECT_EQ(store.OpenFile("x", size, kOpenRead), 134);
  EXPECT_EQ(store.CloseFile(), 134);
  EXPECT_EQ(store.Read(b, 1), 134);
  EXPECT_EQ(store.Write(b, 1), 134);
  EXPECT_EQ(store.Seek(1), 134);
  EXPECT_EQ(store.Delete("x"), 134);
  EXPECT_EQ(store.Rename("x", "y"), 134);
  EXPECT_EQ(store.ReadList(1), 134);
  EXPECT_EQ(store.ChangeDir("dwn"), 134);
  // A few calls answer differently without a connection: OpenDir gives -1, while SetAttributes and
  // Disconnect give 0.
  EXPECT_EQ(store.OpenDir("dwn"), -1);
  EXPECT_EQ(store.SetAttributes("x", 0, 0), 0);
  EXPECT_FALSE(store.IsAlive());
  EXPECT_EQ(store.Disconnect(), 0);
  EXPECT_EQ(store.timeout(), 120);

  TarnelConnectParams p;
  p.host = "127.0.0.1";
  p.port = 1;
  // The first two pairs vary the time-out and the last two the idle time, so a single refused
  // value is enough for 121.
  for (auto [t, i] : {std::pair{0, 60}, {1801, 60}, {10, 59}, {10, 3601}}) {
    p.timeout_s = t;
    p.idle_s = i;
    EXPECT_EQ(store.Connect(p), 121);
  }
  // The refused parameters, the last with a time-out of 10, must not have replaced the earlier
  // 120.
  EXPECT_EQ(store.timeout(), 120);
}

// A client whose transport is one end of a socket pair; the test holds the
// other end and speaks for the server.
class PairedStore : public TSTarnels {
 public:
  explicit PairedStore(int fd) : fd_(fd) {}
  // Lets the test call OpenConnection itself. Default parameters are enough because the
  // OpenTransport override ignores them.
  int Begin() { return OpenConnection(TarnelConnectParams{}); }

 protected:
  int OpenTransport(const TarnelConnectParams&) override { return sock().attach_socket(fd_); }

 private:
  int fd_;
};

// The size in a RETR reply is the decimal number after the first
// character; blanks before it and text after a blank do not matter.
TEST(RemoteStore, RetrReplySizes) {
  // The accepted sizes run up to 4294967295, the largest uint32_t; one more must be refused, not
  // wrapped to 0. "+48x" fails because the text follows the digits without a blank.
  struct Case {
    const char* reply;
    int result;
    uint32_t size;
  } cases[] = {
      {"+48\r\n", 0, 48},         {"+ 48\r\n", 0, 48},       {"+48 bytes\n", 0, 48},
      {"+4294967295\n", 0, 4294967295u}, {"+0\n", 0, 0},        {"+4294967296\n", 132, 7},
      {"+ size\n", 132, 7},        {"+48x\n", 132, 7},          {"-550 No such file\n", 132, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Each row gets a new socket pair and client, so no open file or unread byte carries over from
    // the row before. The test closes just its own end, fds[1].
    PairedStore store(fds[0]);
    ASSERT_EQ(store.Begin(), 0);
    // The reply is queued before the request is made. OpenFile then finds it waiting, and one
    // thread can play both sides without blocking.
    ASSERT_GT(::write(fds[1], c.reply, std::strlen(c.reply)), 0);
    // No accepted row has the size 7, so a 7 left afterwards shows that a failed open did not
    // touch the caller's variable.
    uint32_t size = 7;
    EXPECT_EQ(store.OpenFile("m.cms", size, kOpenRead), c.result);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(store.file_state(), c.result ? -1 : 0);
    char sent[64] = {};
    // The request is read after OpenFile has returned; it has been waiting in the socket buffer
    // until then.
    ASSERT_GT(::read(fds[1], sent, sizeof sent - 1), 0);
    // The length 11 is given explicitly, 10 characters and the zero byte, because a string built
    // without it would stop before that byte.
    EXPECT_EQ(std::string(sent, 11), std::string("RETR m.cms\0", 11));  // one zero byte, no line break
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace quenby

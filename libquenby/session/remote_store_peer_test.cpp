// The remote store client against build/bin/teststore with the containers of
// the test PKI: the login and its failures, the transcripts the server
// records, listings, transfers, transport faults and proxies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/message_container.h"
#include "engines/cms_codec.h"
#include "ldap/cert_store.h"
#include "provider/csp_loader.h"
#include "provider/testing/test_pki.h"
#include "session/remote_store.h"
#include "session/testing/teststore_process.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::TestStore;

// Every test gets its own work directory, provider environment and refused port, while the PKI
// comes from a shared helper. A test starts the server, prepares a client, connects, acts, and
// then compares the client's return codes with the server's transcript and folders.
class RemoteStorePeer : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on a filled PKI
  // path and on a container the server can use.
  void SetUp() override {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    ASSERT_FALSE(pki_.empty()) << error;
    party_ = store_testing::store_server_party(pki_);
    ASSERT_FALSE(party_.container.empty()) << "no party of the PKI can act as the store server";
    refused_port_ = testing_support::free_port();
  }

  // The script lines change the server's behaviour; an empty script leaves it normal. The caller
  // owns the process through the pointer and checks port() for a value other than 0 before relying
  // on the server.
  std::unique_ptr<TestStore> Start(const fs::path& work, const std::string& script = {},
                                   const std::string& address = "127.0.0.1", int idle_s = 30) {
    return std::make_unique<TestStore>(work, pki_, script, address, idle_s, party_.container);
  }

  // The client's directory is a port nobody listens on, so the server's
  // certificate comes from the store's files.
  void Prepare(TSTarnels& store) {
    // This has to come before Connect, because the login looks up the server's certificate. With
    // the directory refused, the client must fetch it with "RETR $$Certificate$$".
    store.SetCertificateDirectory("127.0.0.1", refused_port_, 3600);
    ASSERT_EQ(store.LoadCaFromContainer("alice"), 0);
  }

  // The defaults are accepted by Connect; LoginTable shows that a time-out of 0 or an idle time of
  // 59 is refused with 121. `banner` may stay null, and otherwise must outlive the Connect call
  // that fills it.
  TarnelConnectParams params(const TestStore& server, std::string* banner = nullptr) {
    TarnelConnectParams p;
    p.host = server.address();
    p.port = server.port();
    p.key_container = "alice";
    p.user_dn = kAliceDn;
    p.timeout_s = 10;
    p.idle_s = 60;
    p.banner = banner;
    return p;
  }

  // Lines of the transcript that begin with `prefix`.
  static std::vector<std::string> with_prefix(const TestStore& server, const std::string& prefix) {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Lines with "> " are commands the server read, and lines with "! " are its tag checks.
    for (const auto& l : server.transcript_lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  // Must stay declared before env_, whose initializer calls dir_.path(); members are built in
  // declaration order and destroyed in reverse, so the directory also outlives the environment.
  testing_support::TempDir dir_;
  fs::path pki_;
  store_testing::Party party_;
  int refused_port_ = 0;
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(RemoteStorePeer, LoginWithServerCertificateFromStoreFiles) {
  auto owned = Start(dir_.path());
  TestStore& server = *owned;
  ASSERT_NE(server.port(), 0);
  TSTarnels store;
  Prepare(store);
  // The text begins with a space because it is joined directly to the system text: the check below
  // expects "] APP=[", with nothing else between the closing bracket and this string.
  store.SetClientIdentification(" APP=[5.0.0.1] LIB=[5.0.0.2] CSP=[2.0]");
  std::string banner;
  ASSERT_EQ(store.Connect(params(server, &banner)), 0) << server.transcript();
  // The banner is the server's distinguished name, the same name the signature test later passes
  // as the expected signer.
  EXPECT_EQ(banner, party_.dn);
  EXPECT_TRUE(store.logged_in());
  EXPECT_TRUE(store.IsAlive());
  EXPECT_EQ(store.Disconnect(), 0);
  EXPECT_FALSE(store.connected());

  const auto users = with_prefix(server, "> USER ");
  ASSERT_EQ(users.size(), 1u);
  // The user's name comes first, then "# " and the system text. Position 0 pins the whole
  // beginning of the line, while the value after "LT=[" depends on the machine and is left open.
  EXPECT_EQ(users[0].rfind(std::string("> USER ") + kAliceDn + "# OS=[Unknown Windows] LT=[", 0), 0u) << users[0];
  EXPECT_NE(users[0].find("] APP=[5.0.0.1] LIB=[5.0.0.2] CSP=[2.0]"), std::string::npos);
  // The directory port is refused: the server certificate came from the
  // store files before the login ended.
  EXPECT_EQ(with_prefix(server, "> RETR $$Certificate$$").size(), 1u);
  // "SITE IDLE", "NOOP" and "DONE" went out tagged and were accepted.
  EXPECT_EQ(with_prefix(server, "> SITE IDLE 60 [").size(), 1u);
  EXPECT_EQ(with_prefix(server, "> DONE [").size(), 1u);
  // One accepted tag each for "SITE IDLE", "NOOP" and "DONE". The exact count also shows that the
  // certificate's "RETR", sent before the login ended, added no tag check.
  EXPECT_EQ(with_prefix(server, "! tag ok").size(), 3u);
}

TEST_F(RemoteStorePeer, LoginTable) {
  // Each row gives the server script, the two time limits and the expected Connect result. A
  // number inside a negative greeting does not alter the 137, and when a refusal names both 138
  // and 139 the client reports 138.
  struct Case {
    const char* name;
    const char* script;
    int timeout, idle;
    int result;
  } cases[] = {
      {"negative greeting", "greeting -\n", 10, 60, 137},
      {"negative greeting naming 167", "greeting -167\n", 10, 60, 137},
      {"user blocked", "user 138\n", 10, 60, 138},
      {"other address", "user 139\n", 10, 60, 139},
      {"both numbers", "user both\n", 10, 60, 138},
      {"short PASS reply", "pass short\n", 10, 60, 132},
      {"time-out 0", "", 0, 60, 121},
      {"idle 59", "", 10, 59, 121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per row keeps one server's files apart from the next, which matters for
    // the empty-transcript check below.
    testing_support::TempDir work;
    auto owned = Start(work.path(), c.script);
  TestStore& server = *owned;
    ASSERT_NE(server.port(), 0);
    TSTarnels store;
    Prepare(store);
    TarnelConnectParams p = params(server);
    p.timeout_s = c.timeout;
    p.idle_s = c.idle;
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(store.Connect(p), c.result);
    EXPECT_FALSE(store.connected());
    // 121 comes from checking the parameters before anything is sent, so the server must have
    // recorded nothing at all.
    if (c.result == 121) {
      EXPECT_TRUE(server.transcript().empty());
    }
  }
}

TEST_F(RemoteStorePeer, NegativeGreetingIsAnsweredWithUntaggedDone132) {
  auto owned = Start(dir_.path(), "greeting -\n");
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  // Two codes are involved: the caller gets 137, while the server is told 132 in the "DONE" line.
  EXPECT_EQ(store.Connect(params(server)), 137);
  // Exactly one command in total means the client never went on to "USER". The two checks below
  // then establish that this command is "DONE 132" and that it has no tag, as no login has taken
  // place.
  EXPECT_EQ(with_prefix(server, "> ").size(), 1u);
  EXPECT_EQ(with_prefix(server, "> DONE 132").size(), 1u);
  EXPECT_EQ(with_prefix(server, "> DONE 132 [").size(), 0u);
}

TEST_F(RemoteStorePeer, BadTagFailsOneReplyAndTheNextIsAccepted) {
  // Tagged reply 1 answers "SITE IDLE"; reply 2 is the broken one.
  auto owned = Start(dir_.path(), "badtag 2\n");
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  // This is tagged reply 2, so the tag check fails with 102. Unlike a transport failure, that
  // leaves the connection open.
  EXPECT_EQ(store.ChangeDir("dwn"), 102);
  EXPECT_TRUE(store.connected());
  // Reply 3 is accepted only if the client's running chain moved past the bad reply in the same
  // way as the server's. Stopping the chain at the failure would make this and every later reply
  // fail too.
  EXPECT_EQ(store.ChangeDir("upl"), 0);
  EXPECT_TRUE(store.IsAlive());
}

TEST_F(RemoteStorePeer, StorRefusedWith167) {
  auto owned = Start(dir_.path(), "stor 167\n");
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  ASSERT_EQ(store.ChangeDir("upl"), 0);
  uint32_t size = 10;
  // A refusal naming 167 is reported as 140, whereas other negative replies, such as the one for
  // deleting a missing file, give 132.
  EXPECT_EQ(store.OpenFile("big.cms", size, kOpenCreateNew), 140);
  // A refused open must leave no file open; otherwise ChangeDir would answer 126 from then on.
  EXPECT_EQ(store.file_state(), -1);
}

TEST_F(RemoteStorePeer, TransfersAsTheServerRecordsThem) {
  auto owned = Start(dir_.path());
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  std::string data(100, '\0');
  // The byte values wrap modulo 256, for example i = 37 gives 259, stored as 3. As 7 and 256 share
  // no factor, all 100 bytes differ, so data read from a wrong offset cannot match. The first byte
  // is zero, the value that ends a command line, so the transfer must go by length.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  testing_support::write_file(server.user_folder(kAliceDn, "dwn") / "msg.cms", data);
  ASSERT_EQ(store.ChangeDir("dwn"), 0);

  // RETR asking for 48 bytes: "SEND 48" and exactly those bytes; no STOP.
  uint32_t size = 48;
  // `size` works both ways: on entry it is the number of bytes wanted, here 48, and on return it
  // is the length of the whole file, here 100.
  ASSERT_EQ(store.OpenFile("msg.cms", size, kOpenRead), 0);
  EXPECT_EQ(size, 100u);
  std::string got(48, '\0');
  ASSERT_EQ(store.Read(got.data(), 48), 0);
  EXPECT_EQ(got, data.substr(0, 48));
  ASSERT_EQ(store.CloseFile(), 0);
  EXPECT_EQ(with_prefix(server, "> SEND 48 [").size(), 1u);
  EXPECT_EQ(with_prefix(server, "> STOP").size(), 0u);

  // From an offset, everything that is left: "REST", then "SEND".
  size = 0;
  ASSERT_EQ(store.OpenFile("msg.cms", size, kOpenRead), 0);
  // 100 - 90 leaves 10 bytes, which is exactly what the read below takes.
  ASSERT_EQ(store.Seek(90), 0);
  std::string tail(10, '\0');
  ASSERT_EQ(store.Read(tail.data(), 10), 0);
  EXPECT_EQ(tail, data.substr(90));
  ASSERT_EQ(store.CloseFile(), 0);
  // The prefix has the tag's bracket right after "SEND", so it counts only the form without a
  // number; the earlier "SEND 48 [" does not match.
  EXPECT_EQ(with_prefix(server, "> SEND [").size(), 1u);
}

TEST_F(RemoteStorePeer, StopOnlyWhenNothingWasRead) {
  auto owned = Start(dir_.path());
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  testing_support::write_file(server.user_folder(kAliceDn, "dwn") / "a.cms", "0123456789");
  ASSERT_EQ(store.ChangeDir("dwn"), 0);
  uint32_t size = 0;
  ASSERT_EQ(store.OpenFile("a.cms", size, kOpenRead), 0);
  // Closing without a read still has to settle the "RETR" that the open sent. The client does so
  // with "STOP", so no file data is sent that could be mistaken for the next reply.
  ASSERT_EQ(store.CloseFile(), 0);
  EXPECT_EQ(with_prefix(server, "> STOP [").size(), 1u);
  EXPECT_EQ(with_prefix(server, "> SEND [").size(), 0u);
  // The connection goes on in step.
  EXPECT_TRUE(store.IsAlive());
}

TEST_F(RemoteStorePeer, UploadsAndEmptyWriteSendsNothing) {
  auto owned = Start(dir_.path());
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  ASSERT_EQ(store.ChangeDir("upl"), 0);

  const std::string body = "a message body of some length";
  // The length is announced at the open, and the writes must add up to it: 29 bytes, sent as 10
  // and then 19.
  uint32_t size = static_cast<uint32_t>(body.size());
  ASSERT_EQ(store.OpenFile("m1.cms", size, kOpenCreateNew), 0);
  ASSERT_EQ(store.Write(body.data(), 10), 0);
  ASSERT_EQ(store.Write(body.data() + 10, static_cast<uint32_t>(body.size() - 10)), 0);
  ASSERT_EQ(store.CloseFile(), 0);
  EXPECT_EQ(testing_support::read_file(server.user_folder(kAliceDn, "upl") / "m1.cms"), body);

  // An empty file: the write of 0 bytes sends nothing but ends the transfer.
  size = 0;
  ASSERT_EQ(store.OpenFile("empty.cms", size, kOpenCreateNew), 0);
  // A null buffer is accepted with a length of 0. The call is still made, as it is what completes
  // the upload of an empty file.
  ASSERT_EQ(store.Write(nullptr, 0), 0);
  ASSERT_EQ(store.CloseFile(), 0);
  ASSERT_TRUE(store.IsAlive());
  EXPECT_EQ(fs::file_size(server.user_folder(kAliceDn, "upl") / "empty.cms"), 0u);
  const auto lines = server.transcript_lines();
  auto size0 = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("> SIZE 0 [", 0) == 0; });
  // This must be fatal, since the search below starts at size0 + 1, which would be past the end if
  // the line were missing.
  ASSERT_NE(size0, lines.end());
  // After "SIZE 0" the next command the server reads is the "NOOP".
  auto next = std::find_if(size0 + 1, lines.end(), [](const std::string& l) { return l.rfind("> ", 0) == 0; });
  ASSERT_NE(next, lines.end());
  // The "NOOP" comes from the IsAlive call above. Finding it directly after "SIZE 0" shows that
  // neither the empty write nor the close sent a command.
  EXPECT_EQ(next->rfind("> NOOP [", 0), 0u) << *next;

  // Rename and delete.
  ASSERT_EQ(store.Rename("m1.cms", "m2.cms"), 0);
  EXPECT_TRUE(fs::exists(server.user_folder(kAliceDn, "upl") / "m2.cms"));
  ASSERT_EQ(store.Delete("m2.cms"), 0);
  EXPECT_FALSE(fs::exists(server.user_folder(kAliceDn, "upl") / "m2.cms"));
  // The file is already gone, so the server answers negatively and the client maps that to 132.
  // The connection itself is not at fault.
  EXPECT_EQ(store.Delete("m2.cms"), 132);
}

TEST_F(RemoteStorePeer, TagChainOverThreeCommands) {
  auto owned = Start(dir_.path());
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  ASSERT_EQ(store.ChangeDir("dwn"), 0);
  ASSERT_TRUE(store.IsAlive());
  ASSERT_TRUE(store.IsAlive());
  // Five tagged commands in order (SITE IDLE, CDIR, NOOP, NOOP), each
  // accepted by the server's running chain; the two NOOPs carry different
  // tags because each tag covers every command before it.
  const auto noops = with_prefix(server, "> NOOP [");
  ASSERT_EQ(noops.size(), 2u);
  EXPECT_NE(noops[0], noops[1]);
  // One for each of "SITE IDLE", "CDIR" and the two "NOOP" commands. The client has not
  // disconnected yet, so no tagged "DONE" is counted.
  EXPECT_EQ(with_prefix(server, "! tag ok").size(), 4u);
  EXPECT_EQ(with_prefix(server, "! tag 102").size(), 0u);
}

TEST_F(RemoteStorePeer, ListingKeepsWhatItReadsAndDropsHostileNames) {
  // "listextra 2" makes the server send two more entries than it announces, and "hostile" adds
  // names that must not reach the list.
  auto owned = Start(dir_.path(), "listextra 2\nhostile\n");
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  for (const char* name : {"one.cms", "two.cms", "three.cms"})
    testing_support::write_file(server.user_folder(kAliceDn, "dwn") / name, name);
  ASSERT_EQ(store.ChangeDir("dwn"), 0);
  ASSERT_EQ(store.ReadList(kListFull), 0);
  // Three files announced, five lines sent after the hostile ones were dropped.
  std::vector<std::string> names;
  for (const auto& e : store.list()) names.push_back(e->name);
  // 3 files written plus 2 extra entries give 5. The client therefore keeps reading past the
  // announced count, and the hostile names do not add to the total.
  EXPECT_EQ(names.size(), 5u);
  for (const auto& n : names) {
    EXPECT_EQ(n.find('/'), std::string::npos) << n;
    EXPECT_NE(n, "..");
  }
  ASSERT_EQ(store.SortList("N"), 0);
  // Of the three files written here, "one.cms" sorts before "three.cms" and "two.cms".
  EXPECT_EQ(store.list().front()->name, "one.cms");
  // The protected listing with priorities works as well, and the session goes on.
  ASSERT_EQ(store.ReadList(kListWithPriorities), 0);
  // Still 5 and not 10: a new listing replaces the previous one instead of adding to it.
  EXPECT_EQ(store.count(), 5);
  EXPECT_EQ(store.list().front()->priority, 3);
  EXPECT_TRUE(store.IsAlive());
}

// A server that refuses the protected listing: its tagged refusal is
// checked, then the plain listing is read.
TEST_F(RemoteStorePeer, ListingWithPrioritiesFallsBackToThePlainOne) {
  auto owned = Start(dir_.path(), "nolistp\n");
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  ASSERT_EQ(store.Connect(params(server)), 0);
  testing_support::write_file(server.user_folder(kAliceDn, "dwn") / "one.cms", "1");
  ASSERT_EQ(store.ChangeDir("dwn"), 0);
  ASSERT_EQ(store.ReadList(kListWithPriorities), 0);
  ASSERT_EQ(store.count(), 1);
  EXPECT_EQ(store.list()[0]->name, "one.cms");
  // The protected form is tried once and refused, then the plain form is sent once. Both are
  // tagged commands, so the refusal has to pass through the reply chain as well for the later
  // "NOOP" to be accepted.
  EXPECT_EQ(with_prefix(server, "> LIST P . [").size(), 1u);
  EXPECT_EQ(with_prefix(server, "> LIST V . [").size(), 1u);
  EXPECT_TRUE(store.IsAlive());  // both chains still in step
}

TEST_F(RemoteStorePeer, TransportFaultsCloseTheConnection) {
  // Each row breaks the transport differently and has its own code: 133 for a cut connection, 124
  // for a reply line that is too long, 135 for a time-out.
  struct Case {
    const char* name;
    const char* script;
    int result;
  } cases[] = {
      {"cut after 10 bytes", "cut 10\n", 133},
      {"over-long reply", "longline RETR\n", 124},
      {"silence", "silence RETR\n", 135},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir work;
    auto owned = Start(work.path(), c.script);
  TestStore& server = *owned;
    TSTarnels store;
    Prepare(store);
    TarnelConnectParams p = params(server);
    // Short, because the "silence" row has to wait for the whole time-out before it can fail.
    p.timeout_s = 2;
    ASSERT_EQ(store.Connect(p), 0);
    testing_support::write_file(server.user_folder(kAliceDn, "dwn") / "m.cms", std::string(64, 'm'));
    ASSERT_EQ(store.ChangeDir("dwn"), 0);
    uint32_t size = 0;
    // The fault may show up at the open or only once data is read, so the read runs only after a
    // successful open and `rc` holds whichever step failed.
    int rc = store.OpenFile("m.cms", size, kOpenRead);
    if (rc == 0) {
      std::string buf(64, '\0');
      rc = store.Read(buf.data(), 64);
    }
    EXPECT_EQ(rc, c.result);
    EXPECT_FALSE(store.connected());
    // Whatever the fault was, later commands stop at 134 (not connected) instead of using a stream
    // whose position is unknown.
    EXPECT_EQ(store.ChangeDir("dwn"), 134);
  }
}

// A login and a listing through real proxies to the server on 127.0.0.2
// (127.0.0.1 itself is never sent through a proxy).
TEST_F(RemoteStorePeer, LoginAndListingThroughProxies) {
  struct Case {
    // Type 1 goes with tinyproxy, an HTTP proxy, and type 3 with microsocks, a SOCKS5 server.
    const char* program;
    int type;
  } cases[] = {{"tinyproxy", 1}, {"microsocks", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    if (!testing_support::have_program(c.program)) {
      // A missing program fails the test rather than skipping it, but the loop still goes on to
      // try the other proxy.
      ADD_FAILURE() << c.program << " is not installed";
      continue;
    }
    testing_support::TempDir work;
    auto owned = Start(work.path(), "", "127.0.0.2");
  TestStore& server = *owned;
    ASSERT_NE(server.port(), 0);
    const int proxy_port = testing_support::free_port();
    std::vector<std::string> argv;
    if (c.type == 1) {
      testing_support::write_file(work / "tinyproxy.conf", "Port " + std::to_string(proxy_port) +
                                                               "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                                                               "LogLevel Info\nAllow 127.0.0.1\n");
      // "-d" keeps tinyproxy in the foreground, so the process started here is the proxy itself
      // and ChildProcess keeps control of it.
      argv = {"tinyproxy", "-d", "-c", (work / "tinyproxy.conf").string()};
    } else {
      argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxy_port)};
    }
    store_testing::ChildProcess proxy(argv, work / "proxy.log");
    // The proxy needs time to start listening; connecting before that would fail for a reason
    // unrelated to the client.
    ASSERT_TRUE(store_testing::wait_port(proxy_port));

    TSTarnels store;
    Prepare(store);
    TarnelConnectParams p = params(server);
    p.proxy_type = c.type;
    p.proxy_host = "127.0.0.1";
    p.proxy_port = proxy_port;
    ASSERT_EQ(store.Connect(p), 0) << testing_support::read_file(work / "proxy.log");
    testing_support::write_file(server.user_folder(kAliceDn, "dwn") / "via-proxy.cms", "x");
    ASSERT_EQ(store.ChangeDir("dwn"), 0);
    ASSERT_EQ(store.ReadList(kListFull), 0);
    ASSERT_EQ(store.count(), 1);
    EXPECT_EQ(store.list()[0]->name, "via-proxy.cms");
    EXPECT_EQ(store.Disconnect(), 0);
    // The proxy carried the connection to the server's address.
    EXPECT_EQ(with_prefix(server, "> USER ").size(), 1u);
    // A login alone would also succeed over a direct connection. The server's address in the
    // proxy's own log proves which way the connection went.
    EXPECT_NE(testing_support::read_file(work / "proxy.log").find("127.0.0.2"), std::string::npos)
        << testing_support::read_file(work / "proxy.log");
  }
  // Bad proxy settings: 130, nothing sent.
  auto owned = Start(dir_.path());
  TestStore& server = *owned;
  TSTarnels store;
  Prepare(store);
  TarnelConnectParams p = params(server);
  // 9 is not a known proxy type, so Connect fails with 130 while handling the settings.
  p.proxy_type = 9;
  p.proxy_host = "127.0.0.1";
  EXPECT_EQ(store.Connect(p), 130);
}

// A crypto archive holding only its envelope block, for alice and bob.
std::string enveloped_message(const fs::path& pki) {
  std::vector<std::string> certs;
  for (const char* f : {"alice-exch.der", "alice-exch.der", "bob-exch.der"})
    certs.push_back(testing_support::read_file(pki / f));
  // These pointers refer into the strings in `certs`, which must stay alive and unchanged until
  // the encoding is done.
  const uint8_t* c[3];
  int cl[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = reinterpret_cast<const uint8_t*>(certs[i].data());
    cl[i] = static_cast<int>(certs[i].size());
  }
  // Both key entries point to the same 160 filler bytes. That is enough here, because the test
  // compares the routed copy byte for byte and never decrypts it.
  const std::vector<uint8_t> key(160, 0x5A);
  const uint8_t* k[2] = {key.data(), key.data()};
  const int kl[2] = {160, 160};
  TCmsCodec codec;
  // Three certificates go with only two keys, so `k` and `kl` are one entry shorter than `c` and
  // `cl`. A failure returns an empty string, which the caller checks for.
  if (codec.EncodeEnveloped(c, cl, k, kl, 3) != 0) return {};
  // The size is known only after EncodeEnveloped has succeeded, and Encode then fills a buffer of
  // exactly that length.
  std::string block(static_cast<size_t>(codec.EncodedSize()), '\0');
  if (codec.Encode(reinterpret_cast<uint8_t*>(block.data())) != 0) return {};
  ContainerMainHeader h;
  h.flags = kFlagEnveloped;
  h.file_count = 1;
  // Counts the envelope block alone; the kCmsMemberOverhead bytes placed between the main header
  // and the block are not included.
  h.envelope_length = static_cast<uint32_t>(block.size());
  const auto head = encode_main_header(h);
  std::string out(head.begin(), head.end());
  out += std::string(kCmsMemberOverhead, '\0');  // the member's header and name
  return out + block;
}

TEST_F(RemoteStorePeer, UploadIsRoutedAndConfirmedBySignature) {
  // The first pass uses the server's normal signer. The second has bob sign the confirmation,
  // which must then be rejected although the upload and routing are the same.
  for (const char* script : {"", "confirm-signer bob\n"}) {
    SCOPED_TRACE(script);
    testing_support::TempDir work;
    auto owned = Start(work.path(), script);
    TestStore& server = *owned;
    TSTarnels store;
    Prepare(store);
    // The signers' certificates, as earlier look-ups leave them.
    TCertStore cache;
    // Both possible signers are stored in advance, as the refused directory cannot supply them. In
    // the second pass bob's certificate is therefore available, and the failure comes from the
    // name and not from a missing certificate.
    for (const std::string& party : {party_.container, std::string("bob")}) {
      const std::string sig = testing_support::read_file(pki_ / (party + "-sig.der"));
      ASSERT_EQ(cache.SetCertificate(kStoreModeVerify, reinterpret_cast<const uint8_t*>(sig.data()),
                                     static_cast<int>(sig.size()), nullptr, nullptr),
                0);
    }
    std::string banner;
    ASSERT_EQ(store.Connect(params(server, &banner)), 0);
    ASSERT_EQ(store.ChangeDir("upl"), 0);
    const std::string message = enveloped_message(pki_);
    ASSERT_FALSE(message.empty());
    uint32_t size = static_cast<uint32_t>(message.size());
    ASSERT_EQ(store.OpenFile("routed.cms", size, kOpenCreateNew), 0);
    ASSERT_EQ(store.Write(message.data(), size), 0);
    ASSERT_EQ(store.CloseFile(), 0);
    // A copy in each recipient's "dwn" but the uploader's (alice's) own.
    EXPECT_FALSE(std::filesystem::exists(server.user_folder(kAliceDn, "dwn") / "routed.cms"));
    // The copy must equal the upload byte for byte, so the server passes the message on without
    // re-encoding it.
    EXPECT_EQ(testing_support::read_file(server.user_folder(store_testing::kBobDn, "dwn") / "routed.cms"), message);

    // The confirmation beside it, signed by the server's name.
    size = 0;
    ASSERT_EQ(store.OpenFile("CONFIRMATION::routed.cms", size, kOpenRead), 0);
    std::vector<uint8_t> block(size);
    ASSERT_EQ(store.Read(block.data(), size), 0);
    ASSERT_EQ(store.CloseFile(), 0);
    CmsSignInfo* info = nullptr;
    // The login's banner is the expected signer, which ties the confirmation to the server the
    // client logged in to.
    const int checked = store.session().VerifySignedText(banner.c_str(), block.data(), size, &info);
    if (*script == '\0') {
      // Fatal, because `info` is dereferenced next and starts out null. The content is compared
      // using its stated length, with no need for a terminating zero.
      ASSERT_EQ(checked, 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->content), static_cast<size_t>(info->content_length)),
                "routed.cms\r\nOK");
    } else {
      EXPECT_EQ(checked, 7);  // signed by another name
    }
  }
}

TEST_F(RemoteStorePeer, ServerStopsByItselfWhenIdle) {
  auto owned = Start(dir_.path(), "", "127.0.0.1", 1);
  TestStore& server = *owned;
  ASSERT_NE(server.port(), 0);
  // No client connects here, so with an idle limit of 1 the server has to end on its own, with
  // exit code 0.
  EXPECT_EQ(server.process().wait_exit(20), 0);
}

TEST_F(RemoteStorePeer, ServerRefusesAddressesOutsideLoopback) {
  auto owned = Start(dir_.path(), "", "0.0.0.0");
  TestStore& server = *owned;
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(server.process().wait_exit(20), 2);
}

}  // namespace
}  // namespace quenby

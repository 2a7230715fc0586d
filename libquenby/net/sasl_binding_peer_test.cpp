// TSASL's client steps against the SASL library's own sample server, which
// checks the users of a sasldb in a temporary folder and talks over the
// connection as "S: <Base64>" and "C: <Base64>" lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "net/sasl_binding.h"
#include "net/testing/loopback_server.h"
#include "net/tsock.h"
#include "platform/testing/test_support.h"

// The process's own environment, read below to build the child's copy, so one variable can differ
// there without touching it here.
extern char** environ;

namespace quenby {
namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kSampleServer = "/usr/sbin/sasl-sample-server";

// Each test gets its own folder holding the user database, the server's configuration and its log,
// so no system-wide SASL settings or users are involved.
class SaslPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kSampleServer)) QUENBY_PEER_MISSING() << "sasl2-bin is not installed";
    const std::string db = (dir_ / "sasldb2").string();
    // The server looks for sample.conf in the folder named by SASL_CONF_PATH. The auxprop method
    // reads the stored password, which DIGEST-MD5 needs and PLAIN can use too.
    write_file(dir_ / "sample.conf", "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nsasldb_path: " + db +
                                         "\nmech_list: PLAIN DIGEST-MD5\n");
    // With -p the password comes from standard input instead of a prompt. The realm given with -u
    // must match the server's -u argument, since a sasldb entry is found by user and realm
    // together.
    ASSERT_EQ(run_program({"saslpasswd2", "-f", db, "-c", "-p", "-u", "testrealm", "alice"}, nullptr, 30,
                          "wonderland"),
              0);
  }

  // Runs one exchange; true when the server reports the negotiation complete.
  bool authenticate(const std::string& mechanism, const char* user, const char* password) {
    const std::string log = (dir_ / "server.log").string();
    const std::string conf = "SASL_CONF_PATH=" + dir_.path().string();
    // The connected socket becomes the child's standard input and output. The handler stays until
    // the child has exited, and timeout limits that to about 22 seconds: 20, then 2 more before
    // the kill.
    net_testing::LoopbackServer server([&](int s) {
      // Line-buffered, so each line reaches the client as it is written.
      std::vector<std::string> argv = {"timeout", "-k", "2", "20", "stdbuf", "-oL", kSampleServer, "-s", "ldap", "-m", mechanism,
                                       "-u", "testrealm", "-d", "localhost",
                                       "-i", "local=127.0.0.1;389,remote=127.0.0.1;50000"};
      // These pointers lead into the strings of argv, so argv must not change until the spawn. The
      // null entry ends the list.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      std::vector<std::string> env_text = {conf};
      // An inherited SASL_CONF_PATH is dropped, as two entries of one name would leave it open
      // which one counts. The compared prefix is 15 characters long, including the equals sign.
      for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SASL_CONF_PATH=", 15) != 0) env_text.push_back(*e);
      std::vector<char*> env;
      for (auto& e : env_text) env.push_back(e.data());
      env.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      // Duplicating onto 0 and 1 also clears close-on-exec for the child's copies. Standard error
      // goes to the log, which a failing test prints.
      posix_spawn_file_actions_adddup2(&fa, s, 0);
      posix_spawn_file_actions_adddup2(&fa, s, 1);
      posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      pid_t pid = -1;
      if (posix_spawnp(&pid, "timeout", &fa, nullptr, args.data(), env.data()) == 0) {
        int status;
        ::waitpid(pid, &status, 0);
      }
      posix_spawn_file_actions_destroy(&fa);
    });

    TSOCK sock;
    if (sock.connect_tcp("127.0.0.1", server.port(), 20) != kSockOk) return false;
    TSASL sasl;
    // Base64 is on because the sample server's lines carry Base64, so the session decodes and
    // encodes each step itself.
    if (sasl.open_client(nullptr, mechanism.c_str(), "ldap", "localhost", true, sock.handle, user, password) != 0)
      return false;
    // An empty answer still goes out as the line "C: ", because the server waits for one line per
    // challenge.
    auto send_line = [&](const char* b64, unsigned n) {
      std::string line = "C: " + std::string(b64 ? b64 : "", n) + "\n";
      return sock.send_data(line.data(), static_cast<int32_t>(line.size())) == kSockOk;
    };
    const char* out = nullptr;
    unsigned n = 0;
    int r = sasl.client_start(&out, &n);
    if (r != kSaslOk && r != kSaslContinue) return false;
    // Copied because out is reused by later steps, while this first message has to wait until the
    // server has sent its mechanism list and one more line.
    std::string start(out ? out : "", n);
    int challenges = 0;
    // Every line counts towards the 50, also those without the "S: " prefix, so a talkative server
    // can't keep the loop running.
    for (int lines = 0; lines < 50; ++lines) {
      std::string line;
      if (sock.read_line(line, 65536) != kSockOk) return false;
      if (line.find("Negotiation complete") != std::string::npos) return true;
      if (line.rfind("S: ", 0) != 0) continue;
      std::string data = line.substr(3);
      if (++challenges == 1) {  // the mechanism list: answer with the mechanism
        const std::string& mech = sasl.announced_mechanism;
        // Base64 needs 4 characters per started group of 3 bytes and a final zero: DIGEST-MD5 has
        // 10 bytes, needs 17 and gets 28.
        std::vector<char> b64(mech.size() * 2 + 8);
        unsigned len = 0;
        sasl_api()->sasl_encode64(mech.data(), static_cast<unsigned>(mech.size()), b64.data(),
                                  static_cast<unsigned>(b64.size()), &len);
        if (!send_line(b64.data(), len)) return false;
        continue;
      }
      // PLAIN has a first message ready and sends it here. DIGEST-MD5 lets the server speak first,
      // so its start is empty and this second line is already a challenge for client_step.
      if (challenges == 2 && !start.empty()) {
        if (!send_line(start.data(), static_cast<unsigned>(start.size()))) return false;
        continue;
      }
      r = sasl.client_step(data.data(), static_cast<unsigned>(data.size()), &out, &n);
      if (r != kSaslOk && r != kSaslContinue) return false;
      if (!send_line(out, n)) return false;
    }
    return false;
  }

  TempDir dir_;
};

// A false result can also come from a failed connection or a missing line, so the accepted case of
// each mechanism is what shows that the rejected one got as far as the password.
TEST_F(SaslPeer, PlainAndDigestMd5AgainstTheSampleServer) {
  struct Case {
    const char* mechanism;
    const char* password;
    bool accepted;
  };
  for (const Case& c : {Case{"PLAIN", "wonderland", true}, Case{"PLAIN", "wrong", false},
                        Case{"DIGEST-MD5", "wonderland", true}, Case{"DIGEST-MD5", "wrong", false}}) {
    SCOPED_TRACE(std::string(c.mechanism) + " " + c.password);
    EXPECT_EQ(authenticate(c.mechanism, "alice", c.password), c.accepted) << read_file(dir_ / "server.log");
  }
}

}  // namespace
}  // namespace quenby

/*
 * Drives the client side of a store protocol over one socket: commands go out as text ended by a
 * zero byte, replies come back as lines, and file contents travel as raw bytes in between.
 * Commands pass through SendCommand and most replies through ReadReply, where a socket failure
 * closes the connection. Login runs untagged until both session keys are exchanged; after that the
 * session tags commands and checks replies with running hashes, so both sides must count the same
 * lines in the same order. File calls share fd_: -1 means no file, 0 a file opened but no data
 * moved, 1 a transfer begun.
 */
#include "session/remote_store.h"

#include <cstdio>
#include <ctime>

#include "core/ext_error_code.h"
#include "platform/clock.h"
#include "store/listing_lines.h"

namespace quenby {
namespace {

// A listing holds at most this many lines, whatever the server announces.
constexpr size_t kListingMax = 100000;

// Texts that go into a command line: no zero byte (it would end the
// command) and no line break.
bool command_text_ok(const std::string& text) {
  for (char c : text)
    if (c == '\0' || c == '\r' || c == '\n') return false;
  return true;
}

// A listing name that may reach a caller: one path component.
bool listing_name_ok(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

// The unsigned decimal number at the start of a reply's value: blanks
// before it are skipped, and a blank may end it before further text.
bool parse_size(std::string_view text, uint32_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const size_t first = i;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Testing the limit after each digit keeps v small enough that the next multiplication cannot
    // wrap 64 bits. "4294967295" passes, while "4294967296" is refused at its last digit.
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  if (i == first) return false;
  // "12 bytes" gives 12, but "12x" is refused, and `out` keeps its old value on every refusal.
  if (i < text.size() && text[i] != ' ' && text[i] != '\t') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// The value of a positive reply: what follows its first character.
std::string_view reply_value(const std::string& reply) {
  // The view points into `reply`, so it must be used before that string changes. The empty case is
  // handled apart because substr(1) on an empty view throws.
  return reply.empty() ? std::string_view() : std::string_view(reply).substr(1);
}

std::string login_time() {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  char text[64];
  if (std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &tm) == 0) return {};
  return text;
}

}  // namespace

TSTarnels::TSTarnels() : sock_(std::make_unique<TSOCK>()), session_(std::make_unique<TCspSession>()) {}

TSTarnels::~TSTarnels() {
  // Closing the file may still need an exchange with the server, so it has to come before the
  // connection is closed.
  if (fd_ != -1 && connected_) CloseFile();
  FreeList();
  CloseConnection();
}

// Sends nothing to the server. The file state goes with the connection, but the session keeps its
// keys and list_ its entries.
void TSTarnels::CloseConnection() {
  connected_ = false;
  logged_in_ = false;
  fd_ = -1;
  sock_->close();
}

// After a failed send or receive the position in the stream is unknown, so the connection is given
// up rather than used again. The step tells the code apart for the same socket result.
int TSTarnels::Broken(StoreStep step, int sock_result) {
  CloseConnection();
  return store_transport_code(step, sock_result);
}

int TSTarnels::SendCommand(const std::string& word, const std::string& arg, bool tagged) {
  if (!connected_) return kExtNotConnected;
  std::string line = arg.empty() ? word : word + " " + arg;
  if (tagged) {
    // The tag is added to the finished line, so it covers the argument too, and the length limit
    // below counts the tag as well.
    if (int rc = session_->AppendMac(line)) return rc;
  }
  if (line.size() > kStoreCommandMax) return kExtInvalidParameter;
  // The zero byte ends the command; there is no line break.
  line.push_back('\0');
  const int r = sock_->send_data(line.data(), static_cast<int32_t>(line.size()));
  if (r != kSockOk) return Broken(StoreStep::kSend, r);
  return 0;
}

int TSTarnels::ReadReply(std::string& reply, bool tagged) {
  if (!connected_) return kExtNotConnected;
  reply.clear();
  const int r = sock_->read_line(reply, kStoreReplyMax);
  if (r != kSockOk) return Broken(StoreStep::kReceive, r);
  if (tagged) {
    // A successful check also cuts the tag off, so store_reply_code and the callers see the bare
    // text. The text stays in `reply` on a refusal, which lets Login search it for the reason.
    if (int rc = session_->CheckMac(reply)) return rc;
  }
  return store_reply_code(reply);
}

int TSTarnels::Exchange(const std::string& word, const std::string& arg, bool tagged, std::string* reply) {
  std::string local;
  std::string& line = reply ? *reply : local;
  if (int rc = SendCommand(word, arg, tagged)) return rc;
  return ReadReply(line, tagged);
}

// Ends a login that failed half way. DONE carries the error code and goes untagged, because the
// keys may not exist yet; its reply is read and ignored, since the connection is closed either
// way.
void TSTarnels::Abandon(int code) {
  if (connected_ && SendCommand("DONE", std::to_string(code), false) == 0) {
    std::string reply;
    ReadReply(reply, false);
  }
  CloseConnection();
}

int TSTarnels::Connect(const TarnelConnectParams& p) {
  // Checked before the old connection is dropped, so bad limits leave a working connection as it
  // is.
  if (p.timeout_s < 1 || p.timeout_s > 1800 || p.idle_s < 60 || p.idle_s > 3600) return kExtBadTimeout;
  timeout_ = p.timeout_s;
  if (connected_) Disconnect();
  return Login(p);
}

int TSTarnels::Login(const TarnelConnectParams& p) {
  // Opening the session again gives this login its own keys and chains.
  banner_.clear();
  if (p.banner) p.banner->clear();
  if (int rc = session_->OpenForLogin(p.key_container.c_str(), p.user_dn.c_str())) return rc;
  // The session's directory connections take the same proxy.
  if (p.proxy_type != 0) {
    const std::string url = store_proxy_url(p.proxy_type, p.proxy_host, p.proxy_port, p.proxy_user,
                                            p.proxy_password, p.proxy_exclusions);
    session_->SetStoreProxy(url.c_str());
  }
  // Certificates the directory cannot give are read from this store.
  session_->AttachRemoteStore(this);
  // Both tags are read before the network is touched, so a container without one of the keys fails
  // without a connection.
  if (int rc = session_->GetKeyTag(0, exchange_tag_)) return rc;
  if (int rc = session_->GetKeyTag(1, signature_tag_)) return rc;
  if (exchange_tag_.size() > kStoreHalfMax || signature_tag_.size() > kStoreHalfMax) return kExtInvalidParameter;

  if (int rc = OpenConnection(p)) return rc;

  std::string reply;
  int rc = ReadReply(reply, false);
  // Any negative greeting, with "167" in it or not, means the server is not
  // available.
  if (rc == kExtNegativeReply || rc == kExtUserSizeLimit) {
    Abandon(kExtNegativeReply);
    return kExtServerUnavailable;
  }
  if (rc) {
    Abandon(rc);
    return rc;
  }

  const std::string user = p.user_dn + "# OS=[" + store_os_text() + "] LT=[" + login_time() + "]" + client_id_;
  if ((rc = SendCommand("USER", user, false)) != 0) {
    Abandon(rc);
    return rc;
  }
  rc = ReadReply(reply, false);
  if (rc == kExtNegativeReply || rc == kExtUserSizeLimit) {
    // logged_in_ is still false here, so Disconnect only closes the socket and sends no DONE.
    // `reply` still holds the refusal, and "138" is looked for before "139".
    Disconnect();
    if (reply.find("138") != std::string::npos) return kExtUserBlocked;
    if (reply.find("139") != std::string::npos) return kExtUserOtherAddress;
    return kExtNegativeReply;
  }
  if (rc) {
    Abandon(rc);
    return rc;
  }
  // The text after the first character is more than a greeting: it serves below as the server's
  // DN, by which its certificate is found for both halves of the key exchange.
  banner_ = reply_value(reply);
  if (p.banner) *p.banner = banner_;

  if ((rc = Exchange("PASS", exchange_tag_ + "-" + signature_tag_, false, &reply)) != 0) {
    Abandon(rc);
    return rc;
  }
  // Two halves of n characters: the first from the third character, the
  // second one character after its end.
  if (reply.size() < 5) {
    Abandon(kExtNegativeReply);
    return kExtNegativeReply;
  }
  // For a reply of 91 characters n is (91 - 3) / 2 = 44: the first half takes positions 2 to 45,
  // position 46 is the separator, and the second half takes 47 to 90. The shortest reply accepted,
  // 5 characters, gives halves of one character. With an even length the last character is left
  // out.
  const size_t n = (reply.size() - 3) / 2;
  if (n > kStoreHalfMax) {
    Abandon(kExtReplyTooLong);
    return kExtReplyTooLong;
  }
  half1_ = reply.substr(2, n);
  half2_ = reply.substr(3 + n, n);

  std::string answer;
  // The first half is the challenge that selects the server's certificate. Finding it may read a
  // file through this same connection, so no reply may be outstanding at this point.
  if ((rc = session_->ExportSessionKey(banner_.c_str(), half1_, answer)) != 0) {
    Abandon(rc);
    return rc;
  }
  if ((rc = Exchange("ACCT", answer, false, &reply)) != 0) {
    Abandon(rc);
    return rc;
  }
  // The server's wrapped key comes in the reply to ACCT and is checked against the same DN and
  // challenge as the key just sent.
  if ((rc = session_->ImportSessionKey(banner_.c_str(), half1_, reply_value(reply))) != 0) {
    Abandon(rc);
    return rc;
  }
  // Set only once both keys are in place, since from here on file commands and the DONE of
  // Disconnect are tagged. SITE IDLE is the first tagged exchange of the login, so it also proves
  // that both chains work.
  logged_in_ = true;

  if ((rc = Exchange("SITE IDLE", std::to_string(p.idle_s), true)) != 0) {
    Disconnect();
    return rc;
  }
  return 0;
}

int TSTarnels::OpenConnection(const TarnelConnectParams& p) {
  if (p.proxy_type != 0 &&
      sock_->set_proxy(p.proxy_type, p.proxy_host, p.proxy_port, p.proxy_user, p.proxy_password,
                       p.proxy_exclusions, 1, 0, {}) != kSockOk)
    return kExtBadProxy;
  sock_->set_timeout(timeout_);
  const int r = OpenTransport(p);
  if (r != kSockOk) {
    CloseConnection();
    return store_transport_code(StoreStep::kConnect, r);
  }
  // Until this is set, SendCommand and ReadReply refuse to touch the socket.
  connected_ = true;
  return 0;
}

// Returns the socket's own result, which OpenConnection turns into a store code.
int TSTarnels::OpenTransport(const TarnelConnectParams& p) {
  return sock_->connect_tcp_str(p.host, std::to_string(p.port), timeout_);
}

int TSTarnels::OpenDir(const std::string&) { return -1; }

int TSTarnels::Disconnect() {
  // A tagged DONE needs the session keys, so a connection that never finished its login is closed
  // without one. Failures of the farewell are ignored and the result is 0 in any case.
  if (connected_ && logged_in_ && SendCommand("DONE", {}, true) == 0) {
    std::string reply;
    ReadReply(reply, true);
  }
  CloseConnection();
  return 0;
}

int TSTarnels::ChangeDir(const std::string& directory) {
  if (!connected_) return kExtNotConnected;
  // An open file may have data or a reply still to come on the same socket, which would be
  // mistaken for the answer to CDIR.
  if (fd_ != -1) return kExtBadDescriptor;
  if (!command_text_ok(directory)) return kExtInvalidParameter;
  return Exchange("CDIR", directory, true);
}

void TSTarnels::SetClientIdentification(const std::string& text) {
  // The cut comes first, so a line break beyond the first 127 bytes does no harm, while one within
  // them drops the whole text. The result goes into the USER command of the next login.
  client_id_ = text.substr(0, 127);
  if (!command_text_ok(client_id_)) client_id_.clear();
}

void TSTarnels::SetCertificateDirectory(const std::string& host, int port, uint32_t lifetime_s) {
  const std::string url = port ? "ldap://" + host + ":" + std::to_string(port) : host;
  session_->SetStoreUrl(url.c_str());
  // A lifetime of 0 keeps the process-wide cache lifetime: a cache that
  // forgets at once would have the login fetch the server's certificate
  // again in the middle of its key exchange.
  if (lifetime_s > 0) session_->SetStoreLifetime(lifetime_s);
}

int TSTarnels::LoadCaFromContainer(const std::string& container) {
  // A session that already has a context is used as it is, and `container` is then ignored;
  // opening it again would replace the keys of a running login.
  if (!session_->main_context()) {
    if (int rc = session_->Open(container.c_str())) return rc;
  }
  return session_->LoadCaFromContainer();
}

int TSTarnels::SetCaCertificate(const uint8_t* der, uint32_t len) { return session_->SetCaCertificate(der, len); }

int TSTarnels::LoadCrl(const std::string& url) { return session_->LoadCrlFromStore(url.c_str()); }

int TSTarnels::SetCrl(const uint8_t* der, uint32_t len) { return session_->SetCrl(der, len); }

long TSTarnels::ReplyNumber(const std::string& reply) { return store_reply_number(reply); }

int TSTarnels::ReadList(int kind) {
  FreeList();
  if (!connected_) return kExtNotConnected;
  const bool priorities = kind == kListWithPriorities || kind == kListWithPrioritiesRecursive;
  std::string line;
  int rc = SendCommand(priorities ? "LIST P" : "LIST V", ".", true);
  if (rc) return rc;
  // Read without a check, so a tag stays on the line. Only the refusal of LIST P is then checked
  // by hand, which takes it into the chain before LIST V is sent.
  rc = ReadReply(line, false);
  if (priorities && (rc == kExtNegativeReply || rc == kExtUserSizeLimit)) {
    // The server knows no priorities: its tagged refusal, then the plain list.
    if ((rc = session_->CheckMac(line)) != 0) return rc;
    if ((rc = SendCommand("LIST V", ".", true)) != 0) return rc;
    rc = ReadReply(line, false);
  }
  if (rc) return rc;
  // The announced count is only a hint; the lines themselves count.
  for (size_t lines = 0;; ++lines) {
    if (lines >= kListingMax) {
      // The unread rest of the listing would otherwise be taken for replies to the next commands.
      CloseConnection();
      return kExtReplyTooLong;
    }
    const int r = sock_->read_line(line, kStoreReplyMax);
    if (r != kSockOk) return Broken(StoreStep::kReceive, r);
    // An empty line ends the listing.
    if (line.empty()) return 0;
    auto entry = std::make_unique<TarnelEntry>();
    // Lines that do not parse or carry an unfit name are skipped, yet they still count towards the
    // limit.
    if (listing_line_parse(line, *entry) != 0 || !listing_name_ok(entry->name)) continue;
    list_.push_back(std::move(entry));
  }
}

int TSTarnels::SortList(const std::string& keys) { return listing_sort(list_, keys); }

int TSTarnels::OpenFile(const std::string& name, uint32_t& size, uint32_t mode) {
  if (!connected_) return kExtNotConnected;
  if (fd_ != -1) return kExtBadDescriptor;
  if (!command_text_ok(name)) return kExtInvalidParameter;
  open_mode_ = mode;
  std::string reply;
  if (!(mode & kOpenBitWrite)) {
    // During Login the session may fetch certificates through this object before any key exists,
    // so the transfer commands are tagged only once the login is complete.
    if (int rc = Exchange("RETR", name, logged_in_, &reply)) return rc;
    uint32_t file_size = 0;
    if (!parse_size(reply_value(reply), file_size)) return kExtNegativeReply;
    // For reading, `size` comes in as the amount to ask for and goes out as the file's size. The
    // wish is saved first because the first Read needs it for SEND.
    requested_ = size;
    size = file_size;
  } else {
    // The tests run in order, so bit 0x100 wins over truncate, and truncate over append. A write
    // mode with none of the three is refused before anything is sent.
    const char* word = (mode & 0x100) ? "STOR NEW" : (mode & kOpenBitTruncate) ? "STOR OLD"
                       : (mode & kOpenBitAppend)  ? "STOR APP"
                                                  : nullptr;
    if (!word) return kExtNoRights;
    if (int rc = Exchange(word, name, logged_in_)) return rc;
    if (int rc = Exchange("SIZE", std::to_string(size), logged_in_)) return rc;
  }
  fd_ = 0;
  return 0;
}

int TSTarnels::CloseFile() {
  if (!connected_) return kExtNotConnected;
  if (fd_ == -1) return kExtBadDescriptor;
  if (!(open_mode_ & kOpenBitWrite)) {
    // A file opened for reading but never read is called off with STOP; once SEND has gone out,
    // nothing is sent here.
    if (fd_ == 0) {
      if (int rc = Exchange("STOP", {}, true)) return rc;
    }
  } else if (fd_ == 1) {
    std::string reply;
    // The server answers an upload only after the data, so a failed store shows up here and not in
    // Write.
    if (int rc = ReadReply(reply, logged_in_)) return rc;
  }
  fd_ = -1;
  return 0;
}

int TSTarnels::Delete(const std::string& name) {
  if (!connected_) return kExtNotConnected;
  if (!command_text_ok(name)) return kExtInvalidParameter;
  return Exchange("KILL", name, true);
}

int TSTarnels::Rename(const std::string& old_name, const std::string& new_name) {
  if (!connected_) return kExtNotConnected;
  // Both names are checked before the first command, so a bad new name cannot leave the server
  // with half a rename.
  if (!command_text_ok(old_name) || !command_text_ok(new_name)) return kExtInvalidParameter;
  if (int rc = Exchange("NAME", old_name, true)) return rc;
  return Exchange("TOBE", new_name, true);
}

int TSTarnels::Seek(int64_t offset) {
  if (!connected_) return kExtNotConnected;
  if (fd_ == -1) return kExtBadDescriptor;
  // Belongs between OpenFile and the first Read, while the server still answers in lines; after
  // SEND the socket carries file data.
  if (open_mode_ != kOpenRead) return kExtNoRights;
  return Exchange("REST", std::to_string(offset), true);
}

int TSTarnels::Read(void* buffer, uint32_t n) {
  if (!connected_) return kExtNotConnected;
  if (fd_ == -1) return kExtBadDescriptor;
  if (open_mode_ != kOpenRead) return kExtNoRights;
  if (fd_ == 0) {
    // SEND goes out once, at the first Read, even when n is 0. A wish of 500 sends "SEND 500", and
    // 0 sends the bare word. No reply line is read; the data follows directly.
    const std::string word = requested_ ? "SEND " + std::to_string(requested_) : std::string("SEND");
    if (int rc = SendCommand(word, {}, logged_in_)) return rc;
    fd_ = 1;
  }
  if (n == 0) return 0;
  if (n > INT32_MAX) return kExtInvalidParameter;
  int32_t got = static_cast<int32_t>(n);
  const int r = sock_->read_data(buffer, got, true);
  if (r != kSockOk) return Broken(StoreStep::kReceive, r);
  return 0;
}

int TSTarnels::Write(const void* buffer, uint32_t n) {
  if (!connected_) return kExtNotConnected;
  if (fd_ == -1) return kExtBadDescriptor;
  if (!(open_mode_ & kOpenBitWrite)) return kExtNoRights;
  // Set before the test for 0 bytes, so that an empty Write is enough to make CloseFile wait for
  // the server's answer.
  fd_ = 1;
  if (n == 0) return 0;
  if (n > INT32_MAX) return kExtInvalidParameter;
  const int r = sock_->send_data(buffer, static_cast<int32_t>(n));
  if (r != kSockOk) return Broken(StoreStep::kSend, r);
  return 0;
}

// Accepts the attributes without sending anything.
int TSTarnels::SetAttributes(const std::string&, uint32_t, int64_t) { return 0; }

// A full tagged round trip, so it moves both chains on and yields false before the login is
// complete. It must not run while file data is under way.
bool TSTarnels::IsAlive() { return connected_ && Exchange("NOOP", {}, true) == 0; }

int TSTarnels::GetProvParam() { return session_->GetProvParamWord(); }

}  // namespace quenby

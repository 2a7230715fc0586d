/*
 * Listens on a loopback port and serves each client on its own thread, as a line-based command
 * session over a tree of user and board folders. Run reads a line, Handle checks its tag and
 * passes it to Login, List or FileCommand. A login takes USER, PASS and ACCT in that order, and
 * command lines carry a tag from then on. A finished upload goes to Deliver, which copies it to
 * the recipients and signs a receipt; a receipt written to "dwn" goes to Relay and perhaps
 * HandOver. Connections share one Shared object, whose fault settings make chosen steps misbehave.
 */
#include "tools/teststore/store_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "archive/message_container.h"
#include "core/base64.h"
#include "engines/cms_codec.h"
#include "x509/certificate.h"
#include "core/dn_text.h"
#include "x509/rd_name.h"
#include "net/tsock.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "provider/csp_loader.h"
#include "quenby.h"
#include "session/csp_session.h"
#include "ldap/cert_store.h"
#include "store/listing_lines.h"
#include "store/tarnels.h"

namespace teststore {
namespace fs = std::filesystem;
using quenby::TCspSession;
using quenby::TSOCK;

namespace {

constexpr int32_t kCommandMax = 8191;
// SIZE refuses only what is above this, so an upload of exactly 268435456 bytes is accepted.
constexpr uint64_t kUploadMax = 256ull * 1024 * 1024;

// Tick time of the latest accepted connection, command line or file block. Connection threads
// write it and the accept loop reads it to measure idleness.
std::atomic<int64_t> g_last_activity{0};
// Connections now running. The idle limit of run_server applies only while this is 0.
std::atomic<int> g_active{0};

int64_t now_ms() { return platform::tick_millis(); }

// Files move in blocks of this size: read, sent, received and written.
constexpr size_t kFileBlock = 256 * 1024;

// `n` bytes of a file from `offset` (fewer when the file is shorter).
std::vector<uint8_t> read_bytes(const fs::path& p, uint64_t offset = 0, uint64_t n = UINT64_MAX) {
  // Opened at the end so that tellg gives the size; the max turns its -1 on failure into an empty
  // result. With a file of 10 bytes, offset 4 and n 100, min(100, 6) reads 6 bytes.
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const uint64_t size = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  if (offset >= size) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(n, size - offset)));
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was really read, in case the file became shorter after its size was taken.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// A store name that may be used as one file name in a folder. ":" is
// allowed: confirmations are named "CONFIRMATION::<name>".
bool name_ok(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // The bytes must be unsigned here: names are in cp1251, and with a signed char the letters from
  // 0x80 up would be negative and fail the 0x20 test.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

// The store's view of the certificate files for the server's own session:
// only reading is offered.
class CertificateStore : public quenby::TTarnels {
 public:
  explicit CertificateStore(const CertificateFiles& files) : files_(files) {}
  int Connect(const quenby::TarnelConnectParams&) override { return 0; }
  int OpenDir(const std::string&) override { return -1; }
  int Disconnect() override { return 0; }
  int ReadList(int) override { return quenby::kExtNoRights; }
  int SortList(const std::string&) override { return 0; }
  int OpenFile(const std::string& name, uint32_t& size, uint32_t mode) override {
    if (mode != quenby::kOpenRead) return quenby::kExtNoRights;
    // Points into the map of loaded files. It stays valid because Load runs before the connections
    // start and nothing changes the map afterwards.
    current_ = files_.Find(name);
    if (!current_) return quenby::kExtNegativeReply;
    size = static_cast<uint32_t>(current_->size());
    pos_ = 0;
    return 0;
  }
  int CloseFile() override {
    current_ = nullptr;
    return 0;
  }
  int Delete(const std::string&) override { return quenby::kExtNoRights; }
  int Rename(const std::string&, const std::string&) override { return quenby::kExtNoRights; }
  int Seek(int64_t) override { return quenby::kExtNoRights; }
  int Read(void* buffer, uint32_t n) override {
    // A read gives all n bytes or an error, never a part. pos_ does not pass the size, so the
    // subtraction cannot wrap.
    if (!current_ || current_->size() - pos_ < n) return quenby::kExtRead;
    std::copy_n(current_->data() + pos_, n, static_cast<uint8_t*>(buffer));
    pos_ += n;
    return 0;
  }
  int Write(const void*, uint32_t) override { return quenby::kExtNoRights; }
  int SetAttributes(const std::string&, uint32_t, int64_t) override { return 0; }
  bool IsAlive() override { return true; }
  int GetProvParam() override { return 0; }

 private:
  const CertificateFiles& files_;
  const std::vector<uint8_t>* current_ = nullptr;
  size_t pos_ = 0;
};

// State common to the connections of one run. Connections hold a reference to it, and it holds one
// to the configuration, so both must outlive the connection threads.
struct Shared {
  explicit Shared(const ServerConfig& c) : config(c) {}
  const ServerConfig& config;
  CertificateFiles certs;
  // Null when no transcript was asked for; Note then writes nothing.
  std::unique_ptr<Transcript> transcript;
  std::atomic<bool> stop{false};
  std::atomic<int> uploads_cut{0};  // uploads "cut-upload" has cut so far
  std::atomic<int> strikes{0};  // "cut" and "silence" faults that struck so far
  // True while a counted fault may strike once more (and counts it).
  bool Strike() { return config.faults.strikes < 0 || strikes.fetch_add(1) < config.faults.strikes; }
  std::mutex socks_mutex;
  // Sockets of the running connections, guarded by the mutex, so that run_server can abort them at
  // the end. Each thread takes its socket out before closing it.
  std::vector<TSOCK*> socks;
};

// The folder name of a user's DN; empty when it cannot be one folder name.
// A login name as the settings dialog builds it ends with ";", the names in
// envelopes do not: both give the same folder.
std::string user_folder_of(std::string dn) {
  while (!dn.empty() && dn.back() == ';') dn.pop_back();
  const std::string short_dn = quenby::dn_short_form(dn);
  // The extra byte is for the terminator: a short DN of 10 bytes gets a buffer of 31.
  std::vector<char> folder(3 * short_dn.size() + 1);  // each byte escapes to three at most
  quenby::dn_hex_escape(short_dn.c_str(), folder.data());
  std::string name = folder.data();
  return name.size() <= 255 ? name : std::string();
}

// One client's session. Its thread alone uses it, except that run_server may abort the socket from
// outside. The main state is the login, the current folder cwd_ and the one file that may be open
// at a time.
class Connection {
 public:
  Connection(Shared& shared, int fd, int id) : s_(shared), id_(id), certs_(shared.certs) {
    sock_.attach_socket(fd);
    sock_.set_timeout(std::max(5, shared.config.idle_seconds));
  }
  TSOCK& sock() { return sock_; }
  void Run();

 private:
  // The first character of a transcript line gives its kind: ">" a line received, "<" a reply
  // sent, "=" something done with a file, "!" a tag result or a failure.
  void Note(const std::string& text) {
    if (s_.transcript) s_.transcript->Line(id_, text);
  }
  // The bool results of these methods steer Run: true keeps the connection, false ends it. A
  // refused command therefore still returns true once its reply is sent.
  bool Send(std::string reply, bool tagged);
  bool SendRaw(const void* bytes, size_t n);
  // `n` bytes of the open file (or certificate) from the read position.
  bool SendStored(uint64_t n);
  bool Handle(std::string line);
  bool Login(const std::string& word, const std::string& arg);
  bool FileCommand(const std::string& word, const std::string& arg, bool tagged);
  bool Upload(uint64_t size, bool tagged);
  bool List(bool priorities, bool tagged);
  fs::path Folder() const;
  void Deliver(const fs::path& stored, const std::string& name, bool route);
  void HandOver(const std::string& name);
  void Relay(const std::string& name);

  Shared& s_;
  int id_;
  TSOCK sock_;
  TCspSession session_;
  CertificateStore certs_;
  // USER fills the user's DN and folder and PASS the exchange tag. The later login steps test
  // these for emptiness to enforce the order.
  std::string server_dn_, user_dn_, user_folder_, user_exchange_tag_;
  bool logged_in_ = false;
  std::string cwd_ = "dwn";  // "", "dwn", "upl" or a board
  // Counted from 1, so a bad_tag_reply of 1 spoils the first tagged reply and 0 spoils none.
  int tagged_replies_ = 0;
  // The open file: reading (a certificate or a stored file) or writing.
  enum class Open { kNone, kRead, kWrite } open_ = Open::kNone;
  // A certificate is held in memory; a stored file is read block by block
  // when it is sent.
  std::vector<uint8_t> read_data_;
  std::ifstream read_file_;
  // Tells SendStored which source holds the open data: read_file_ when true, read_data_ when
  // false.
  bool reading_file_ = false;
  uint64_t read_size_ = 0;
  // Stays within read_size_, because REST clamps it; SEND relies on that when it subtracts the
  // two.
  uint64_t read_pos_ = 0;
  fs::path write_path_;
  // Used twice: the name of the upload in progress, and the old name that NAME keeps for TOBE.
  std::string write_name_;
  // 0 for STOR NEW, 1 for STOR OLD, 2 for STOR APP. Upload treats 2 apart, as an append.
  uint32_t write_mode_ = 0;
};

bool Connection::SendRaw(const void* bytes, size_t n) {
  // Zero bytes count as sent without touching the socket, which is the case for an empty file or a
  // restart at its end.
  return n == 0 || sock_.send_data(bytes, static_cast<int32_t>(n)) == quenby::kSockOk;
}

bool Connection::SendStored(uint64_t n) {
  if (!reading_file_) return SendRaw(read_data_.data() + read_pos_, static_cast<size_t>(n));
  // A stream left in a failed state ignores a seek, so the state is cleared first.
  read_file_.clear();
  read_file_.seekg(static_cast<std::streamoff>(read_pos_));
  std::vector<char> block(static_cast<size_t>(std::min<uint64_t>(n, kFileBlock)));
  for (uint64_t left = n; left > 0;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    // A block that cannot be filled means the file is shorter than announced. The promised size
    // cannot be met any more, so the connection ends.
    if (!read_file_.read(block.data(), static_cast<std::streamsize>(piece))) return false;
    if (!SendRaw(block.data(), piece)) return false;
    left -= piece;
    g_last_activity = now_ms();
  }
  return true;
}

// Sends one reply line. The tag is appended before CR LF, so it covers the text without the line
// end, and the transcript shows the reply with its tag.
bool Connection::Send(std::string reply, bool tagged) {
  if (tagged) {
    if (session_.AppendMac(reply) != 0) return false;
    ++tagged_replies_;
    if (s_.config.faults.bad_tag_reply == tagged_replies_) {
      // One wrong tag; the chain itself ran on as usual.
      char& c = reply[reply.size() - 2];
      // A becomes B and anything else becomes A, so the character is sure to change.
      c = c == 'A' ? 'B' : 'A';
    }
  }
  Note("< " + reply);
  reply += "\r\n";
  return SendRaw(reply.data(), reply.size());
}

// Boards lie in one tree shared by all users; the other folders belong to the logged-in user. An
// empty cwd_ means the user's own top folder, which can be listed, while the commands that name
// stored files refuse it.
fs::path Connection::Folder() const {
  if (cwd_.rfind("$DESKTOP$", 0) == 0) return s_.config.root / "boards" / platform::cp1251_to_utf8(cwd_);
  fs::path user = s_.config.root / "users" / user_folder_;
  return cwd_.empty() ? user : user / cwd_;
}

void Connection::Run() {
  std::string server_dn(512, '\0');
  // Without the server's own keys no login could work, so the connection ends before any greeting.
  if (int rc = session_.Open(s_.config.container.c_str())) {
    Note("! session not opened: " + std::to_string(rc));
    return;
  }
  session_.AttachRemoteStore(&certs_);
  if (s_.config.directory_url) session_.SetStoreUrl(s_.config.directory_url->c_str());
  {
    const auto& fn = quenby::csp_entry_points();
    csp_key_t key = 0;
    uint32_t n = static_cast<uint32_t>(server_dn.size());
    // When either call fails, server_dn_ stays empty and a successful USER is answered with a bare
    // "+". Assigning through c_str() drops the padding after the terminator.
    if (fn.CPGetUserKey(session_.main_context(), CSP_AT_KEYEXCHANGE, &key) &&
        fn.CPGetKeyParam(session_.main_context(), key, CSP_KP_SUBJECT, reinterpret_cast<uint8_t*>(server_dn.data()),
                         &n, 0))
      server_dn_ = server_dn.c_str();
  }
  // After a negative greeting the loop below still runs, and commands are still read and answered.
  if (s_.config.faults.negative_greeting) {
    Send(s_.config.faults.greeting_167 ? "-167 Server not available" : "-500 Server not available", false);
  } else if (!Send("+teststore ready", false)) {
    return;
  }
  for (;;) {
    std::string line;
    const int r = sock_.read_line(line, kCommandMax);
    if (r != quenby::kSockOk) {
      Note("! closed " + std::to_string(r));
      return;
    }
    g_last_activity = now_ms();
    if (!Handle(line)) return;
  }
}

bool Connection::Handle(std::string line) {
  Note("> " + line);
  // Taken before the command runs. The ACCT line that completes the login is itself untagged; tags
  // are expected from the next line on.
  const bool tagged = logged_in_;
  if (tagged) {
    // Checked before anything else is done, so a line with a wrong tag has no effect on files or
    // state. The refusal goes out untagged and the connection stays open.
    if (int rc = session_.CheckMac(line)) {
      Note("! tag " + std::to_string(rc));
      return Send("-102 Authentication failed", false);
    }
    Note("! tag ok");
  }
  std::string word = line, arg;
  // Two-word commands keep their second word.
  for (const char* two : {"LIST V", "LIST P", "STOR NEW", "STOR OLD", "STOR APP", "SITE IDLE"}) {
    if (line.rfind(two, 0) == 0) {
      word = two;
      arg = line.size() > word.size() + 1 ? line.substr(word.size() + 1) : "";
      break;
    }
  }
  if (word == line) {
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) {
      // Split at the first space only, so a file name may itself hold spaces: "RETR my file" gives
      // the argument "my file".
      word = line.substr(0, sp);
      arg = line.substr(sp + 1);
    }
  }
  const Faults& f = s_.config.faults;
  // Faults of file commands strike after the login, not on the certificate
  // read the login itself needs.
  if (logged_in_ && !f.silent_on.empty() && word == f.silent_on && s_.Strike()) {
    // Strike() stands last in the condition, so a strike is used up only by a command that
    // matches. Nothing is sent, but true keeps the connection open and the client goes on waiting.
    Note("! silent");
    return true;
  }
  if (logged_in_ && !f.long_reply_on.empty() && word == f.long_reply_on) return Send("+" + std::string(5000, 'x'), false);

  if (word == "DONE") {
    Send("+bye", tagged);
    return false;
  }
  if (word == "USER" || word == "PASS" || word == "ACCT") return Login(word, arg);
  // Before the login only certificate files may be read.
  if (!logged_in_ && !(word == "RETR" && arg.rfind("$$Certificate$$", 0) == 0) && word != "SEND" && word != "STOP")
    return Send("-530 Not logged in", false);
  if (word == "SITE IDLE" || word == "NOOP") return Send("+OK", tagged);
  if (word == "CDIR") {
    // The folder must not change during a transfer: Upload looks at cwd_ again at its end to
    // decide on receipts and routing.
    if (open_ != Open::kNone) return Send("-126 File open", tagged);
    if (arg == "..") {
      // Leads to the user's own top folder from wherever the session is, boards included.
      cwd_.clear();
    } else if (arg == "dwn" || arg == "upl") {
      cwd_ = arg;
    } else if (arg.rfind("$DESKTOP$", 0) == 0 && name_ok(arg)) {
      std::error_code ec;
      // create_directories also returns false when the folder is already there, so only the error
      // code tells a failure.
      if (!fs::create_directories(s_.config.root / "boards" / platform::cp1251_to_utf8(arg), ec) && ec)
        return Send("-550 No such folder", tagged);
      cwd_ = arg;
    } else {
      return Send("-550 No such folder", tagged);
    }
    return Send("+OK", tagged);
  }
  if (word == "LIST P" && f.refuse_list_p) return Send("-500 Unknown command", tagged);
  if (word == "LIST V" || word == "LIST P") return List(word == "LIST P", tagged);
  return FileCommand(word, arg, tagged);
}

// Handles the three login steps, all answered without a tag. USER sets the name and makes its
// folders, PASS exchanges key tags, and ACCT exchanges the session keys and turns the tags on.
bool Connection::Login(const std::string& word, const std::string& arg) {
  const Faults& f = s_.config.faults;
  if (word == "USER") {
    // The name is what stands before the last "# OS=[": "CN=a;# OS=[x]" gives "CN=a;". Without the
    // mark the whole argument is taken for now and refused below, after the refusal faults have
    // had their turn.
    const size_t mark = arg.rfind("# OS=[");
    user_dn_ = arg.substr(0, mark);
    if (f.user_refusal == 138) return Send("-138 User blocked", false);
    if (f.user_refusal == 139) return Send("-139 User try connect from different address", false);
    if (f.user_refusal == 1) return Send("-139 138 Refused", false);
    if (mark == std::string::npos || user_dn_.empty()) return Send("-501 Bad user", false);
    // A name that cannot be one folder is refused like any bad user name,
    // and a folder that cannot be made ends nothing but this login.
    user_folder_ = user_folder_of(user_dn_);
    std::error_code ec;
    for (const char* d : {"dwn", "upl"})
      if (!user_folder_.empty()) fs::create_directories(s_.config.root / "users" / user_folder_ / d, ec);
    if (user_folder_.empty() || ec) {
      user_folder_.clear();
      return Send("-501 Bad user", false);
    }
    return Send("+" + server_dn_, false);
  }
  if (word == "PASS") {
    const size_t dash = arg.find('-');
    if (user_dn_.empty() || dash == std::string::npos) return Send("-503 USER first", false);
    // Only the part before the first dash is kept: "AB12-CD34" leaves "AB12". ACCT uses it for
    // both the import and the export of the session key.
    user_exchange_tag_ = arg.substr(0, dash);
    // This reply is too short to hold the two tags. It comes after the client's tag is stored, so
    // ACCT is still possible.
    if (f.short_pass) return Send("+ab", false);
    std::string exchange, signature;
    if (session_.GetKeyTag(0, exchange) || session_.GetKeyTag(1, signature)) return Send("-500 No keys", false);
    // The first half names our exchange certificate, whose key takes the
    // client's session key.
    return Send("+ " + exchange + " " + signature, false);
  }
  // ACCT: the client's session key, wrapped for our exchange key.
  if (user_exchange_tag_.empty()) return Send("-503 PASS first", false);
  // Both directions name the same client certificate, by DN and exchange tag: first the client's
  // key is taken in, then the server's answer is made for it.
  if (int rc = session_.ImportSessionKey(user_dn_.c_str(), user_exchange_tag_, arg)) {
    Note("! import " + std::to_string(rc));
    return Send("-" + std::to_string(rc) + " Key not accepted", false);
  }
  std::string answer;
  if (int rc = session_.ExportSessionKey(user_dn_.c_str(), user_exchange_tag_, answer)) {
    Note("! export " + std::to_string(rc));
    return Send("-" + std::to_string(rc) + " Key not made", false);
  }
  // Set only when both keys are in place, because each later line is checked against the session.
  logged_in_ = true;
  return Send("+" + answer, false);
}

// Builds the whole listing before sending, so the count can go first. An entry that the formatter
// refuses is left out and not counted, and a folder that cannot be read gives a listing of 0
// entries.
bool Connection::List(bool priorities, bool tagged) {
  (void)tagged;
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Folder(), ec)) {
    quenby::TarnelEntry entry;
    entry.name = platform::utf8_to_cp1251(e.path().filename().string());
    const bool dir = e.is_directory(ec);
    // Mode bits as stat gives them: 0x41C0 is a folder with rights 0700, 0x8180 a regular file
    // with 0600.
    entry.mode = dir ? 0x41C0 : 0x8180;
    entry.links = 1;
    entry.owner = "store";
    entry.group = "store";
    entry.size = dir ? 0 : static_cast<uint32_t>(e.file_size(ec));
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) {
      entry.mtime = entry.atime = entry.ctime = static_cast<uint32_t>(st.st_mtim.tv_sec);
      entry.mtime_ns = static_cast<int32_t>(st.st_mtim.tv_nsec);
    }
    entry.priority = 3;
    std::string text;
    if (quenby::listing_line_format(entry, text, priorities ? 3 : 1)) lines.push_back(text);
  }
  if (s_.config.faults.hostile_names) {
    // Each of these would be refused by name_ok, so the client is offered entries that it could
    // not ask this server for.
    for (const char* bad : {"../../evil", "a/b", "..", "x\x01y", "dir\\up"}) {
      quenby::TarnelEntry entry;
      entry.name = bad;
      entry.mode = 0x8180;
      entry.owner = entry.group = "store";
      entry.mtime = static_cast<uint32_t>(platform::now_seconds());
      std::string text;
      if (quenby::listing_line_format(entry, text, 1)) lines.push_back(text);
    }
  }
  // Fixed before the extra lines are added, so the count is then too low: with 2 entries and
  // list_extra 3, "+2 entries" is followed by 5 lines.
  const size_t announced = lines.size();
  for (int i = 0; i < s_.config.faults.list_extra && !lines.empty(); ++i) lines.push_back(lines.front());
  // The count line and the entries carry no tag.
  if (!Send("+" + std::to_string(announced) + " entries", false)) return false;
  for (const auto& l : lines)
    if (!Send(l, false)) return false;
  // An empty line ends the listing.
  return Send("", false);
}

// Commands on files, ordered by open_. RETR opens for reading, REST may move the position, and
// SEND or STOP closes; STOR opens for writing, and SIZE takes the bytes and closes. RETR and STOR
// are refused with -126 while a file is open.
bool Connection::FileCommand(const std::string& word, const std::string& arg, bool tagged) {
  const Faults& f = s_.config.faults;
  if (word == "RETR") {
    if (open_ != Open::kNone) return Send("-126 File open", tagged);
    if (arg.rfind("$$Certificate$$", 0) == 0) {
      // Certificates are found by their store name in memory. The name is not put through name_ok,
      // as it is a map key and not a path, and its base64 part may hold "/".
      const auto* der = s_.certs.Find(arg);
      if (!der) return Send("-550 No such certificate", tagged);
      read_data_ = *der;
      reading_file_ = false;
      read_size_ = read_data_.size();
    } else {
      if (!name_ok(arg) || cwd_.empty()) return Send("-550 Bad name", tagged);
      const fs::path p = Folder() / platform::cp1251_to_utf8(arg);
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) return Send("-550 No such file", tagged);
      // The stream is reused for every stored file. Closing one that is not open sets its fail
      // bit, which clear() then removes.
      read_file_.close();
      read_file_.clear();
      read_file_.open(p, std::ios::binary | std::ios::ate);
      if (!read_file_) return Send("-550 No such file", tagged);
      // The size announced now is the one SendStored must deliver later, even if the file changes
      // in between.
      read_size_ = static_cast<uint64_t>(std::max<std::streamoff>(read_file_.tellg(), 0));
      reading_file_ = true;
    }
    open_ = Open::kRead;
    read_pos_ = 0;
    return Send("+" + std::to_string(read_size_), tagged);
  }
  if (word == "REST") {
    if (open_ != Open::kRead) return Send("-126 No file", tagged);
    // A position past the end becomes the end: REST 500 on a file of 300 bytes sets 300, and SEND
    // then sends nothing. Text without digits counts as 0.
    read_pos_ = std::min<uint64_t>(std::strtoull(arg.c_str(), nullptr, 10), read_size_);
    return Send("+OK", tagged);
  }
  if (word == "SEND") {
    if (open_ != Open::kRead) return false;  // the client waits for bytes: nothing to say
    // Before the login nothing but certificates can be opened, so this tells the two apart and
    // keeps the cut fault away from the login.
    const bool certificate = !logged_in_;
    uint64_t n = read_size_ - read_pos_;
    // With 1000 bytes and REST 400, "SEND 500" sends 500 and a bare SEND the remaining 600. The
    // bytes follow with no reply line before them.
    if (!arg.empty()) n = std::min<uint64_t>(n, std::strtoull(arg.c_str(), nullptr, 10));
    // Closed before any byte moves, so another SEND needs a new RETR.
    open_ = Open::kNone;
    // A transfer no longer than cut_after goes through whole and uses up no strike.
    if (!certificate && f.cut_after >= 0 && static_cast<uint64_t>(f.cut_after) < n && s_.Strike()) {
      SendStored(static_cast<uint64_t>(f.cut_after));
      Note("= cut after " + std::to_string(f.cut_after));
      return false;
    }
    Note("= sent " + std::to_string(n));
    return SendStored(n);
  }
  if (word == "STOP") {
    open_ = Open::kNone;
    return Send("+OK", tagged);
  }
  if (word == "STOR NEW" || word == "STOR OLD" || word == "STOR APP") {
    if (open_ != Open::kNone) return Send("-126 File open", tagged);
    if (f.stor_limit) return Send("-167 User has exceeded the limit on message size", tagged);
    if (f.stor_denied) return Send("-550 Access denied", tagged);
    if (!name_ok(arg) || cwd_.empty()) return Send("-550 Bad name", tagged);
    write_name_ = arg;
    write_path_ = Folder() / platform::cp1251_to_utf8(arg);
    write_mode_ = word == "STOR APP" ? 2 : word == "STOR OLD" ? 1 : 0;
    open_ = Open::kWrite;
    return Send("+OK", tagged);
  }
  if (word == "SIZE") {
    if (open_ != Open::kWrite) return Send("-126 No file", tagged);
    const uint64_t n = std::strtoull(arg.c_str(), nullptr, 10);
    // The refusal also closes the upload, so the client has to begin again with STOR.
    if (n > kUploadMax) {
      open_ = Open::kNone;
      return Send("-167 User has exceeded the limit on message size", tagged);
    }
    // The client gets two replies to SIZE: this one before it sends the bytes, and the one from
    // Upload when the file is in place.
    if (!Send("+OK", tagged)) return false;
    return Upload(n, tagged);
  }
  if (word == "KILL") {
    if (f.kill_denied) return Send("-550 Access denied", tagged);
    std::error_code ec;
    // remove returns false for a file that is not there, so a missing file gets the same reply as
    // one that cannot be deleted.
    if (!name_ok(arg) || cwd_.empty() || !fs::remove(Folder() / platform::cp1251_to_utf8(arg), ec))
      return Send("-550 Not deleted", tagged);
    return Send("+OK", tagged);
  }
  if (word == "NAME") {
    if (!name_ok(arg) || cwd_.empty() || !fs::exists(Folder() / platform::cp1251_to_utf8(arg)))
      return Send("-550 No such file", tagged);
    write_name_ = arg;
    return Send("+OK", tagged);
  }
  if (word == "TOBE") {
    std::error_code ec;
    if (write_name_.empty() || !name_ok(arg) || cwd_.empty()) return Send("-550 Bad name", tagged);
    fs::rename(Folder() / platform::cp1251_to_utf8(write_name_), Folder() / platform::cp1251_to_utf8(arg), ec);
    // Cleared whether or not the rename worked, so a second try has to start with NAME.
    write_name_.clear();
    return ec ? Send("-550 Not renamed", tagged) : Send("+OK", tagged);
  }
  return Send("-500 Unknown command", tagged);
}

// Receives exactly `size` bytes into "<name>.part" and renames it, so the final name does not show
// a half-received file. Receipts are dealt with after the rename, and the final reply comes last.
bool Connection::Upload(uint64_t size, bool tagged) {
  const fs::path temp = write_path_.string() + ".part";
  std::error_code ec;
  // The stream below appends. For STOR APP the part file must start as a copy of the stored one;
  // otherwise it must be gone, or bytes left by an earlier cut upload would stand before the new
  // ones.
  if (write_mode_ == 2 && fs::exists(write_path_, ec))
    fs::copy_file(write_path_, temp, fs::copy_options::overwrite_existing, ec);
  else
    fs::remove(temp, ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::app);
    std::vector<uint8_t> buf(kFileBlock);
    for (uint64_t done = 0; done < size;) {
      int32_t n = static_cast<int32_t>(std::min<uint64_t>(buf.size(), size - done));
      const int64_t cut = s_.config.faults.cut_upload;
      // The cut falls on a block boundary. With cut_upload 300000 and 600000 bytes, the first
      // 262144 fit; the second block would reach 524288, so the connection ends with 262144
      // received. A further upload is cut only while uploads_cut is below cut_uploads.
      if (cut >= 0 && done + static_cast<uint64_t>(n) > static_cast<uint64_t>(cut) &&
          s_.uploads_cut.fetch_add(1) < s_.config.faults.cut_uploads) {
        Note("= upload cut after " + std::to_string(done));
        open_ = Open::kNone;
        return false;
      }
      if (sock_.read_data(buf.data(), n, true) != quenby::kSockOk) {
        Note("! upload broken after " + std::to_string(done));
        open_ = Open::kNone;
        return false;
      }
      out.write(reinterpret_cast<const char*>(buf.data()), n);
      done += static_cast<uint64_t>(n);
      g_last_activity = now_ms();
    }
    Note("= received " + std::to_string(size));
  }
  // The stream's block has ended, so the data is written out and the file closed before it is
  // renamed.
  fs::rename(temp, write_path_, ec);
  open_ = Open::kNone;
  if (ec) return Send("-550 Not stored", tagged);
  // Uploads and board messages get a receipt; only uploads are routed.
  const bool board = cwd_.rfind("$DESKTOP$", 0) == 0;
  if ((cwd_ == "upl" || board) && write_name_.rfind("CONFIRMATION::", 0) != 0) {
    // The file is already stored under its final name, although the client is told of a delay; it
    // is neither routed nor confirmed.
    if (s_.config.faults.defer_check) return Send("-451 Check delayed", tagged);
    Deliver(write_path_, write_name_, !board);
  }
  // 14 is the length of "CONFIRMATION::", so "CONFIRMATION::a.cms" gives "a.cms". Relay must run
  // before HandOver, which deletes the receipt that Relay reads.
  if (cwd_ == "dwn" && write_name_.rfind("CONFIRMATION::", 0) == 0) Relay(write_name_.substr(14));
  if (s_.config.faults.hand_over && cwd_ == "dwn" && write_name_.rfind("CONFIRMATION::", 0) == 0)
    HandOver(write_name_.substr(14));
  return Send("+OK", tagged);
}

// A file written under a temporary name, then renamed into place.
bool write_file_atomic(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // replaces an older file in one step.
  const fs::path temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

// A copy of a file made under a temporary name, then renamed into place.
bool copy_file_atomic(const fs::path& from, const fs::path& path) {
  const fs::path temp = path.string() + ".part";
  std::error_code ec;
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  // The rename runs only after a full copy, and one error code covers both steps. On failure the
  // partial copy is removed below.
  if (!ec) fs::rename(temp, path, ec);
  if (!ec) return true;
  std::error_code ignored;
  fs::remove(temp, ignored);
  return false;
}

// An accepted upload: a copy for each recipient of its envelope (when
// routed), and the signed confirmation beside it.
void Connection::Deliver(const fs::path& stored, const std::string& name, bool route) {
  // Only the main header and the envelope block are read; the copies are
  // made by the file system.
  std::error_code size_ec;
  const uint64_t stored_size = fs::file_size(stored, size_ec);
  const std::vector<uint8_t> head = size_ec ? std::vector<uint8_t>() : read_bytes(stored, 0, quenby::kMainHeaderSize);
  quenby::ContainerMainHeader header;
  // A file that is too short, does not decode or has no envelope is not routed, but it is still
  // confirmed below.
  if (route && head.size() == quenby::kMainHeaderSize &&
      quenby::decode_main_header({head.data(), quenby::kMainHeaderSize}, header) == 0 && header.envelope_length) {
    const auto layout = quenby::locate_cms_blocks(stored_size, header.envelope_length, header.signature_length);
    const std::vector<uint8_t> envelope =
        layout && layout->envelope_block ? read_bytes(stored, layout->envelope_block, header.envelope_length)
                                         : std::vector<uint8_t>();
    quenby::TCmsCodec codec;
    CmsEnvelopInfo* info = nullptr;
    if (envelope.size() == header.envelope_length &&
        codec.DecodeEnveloped(envelope.data(), static_cast<int>(envelope.size()), &info) == 0 && info) {
      for (int i = 0; i < info->recipient_count; ++i) {
        const CmsRecipientEntry& r = info->recipients[i];
        // Recipients are identified by certificate serial alone. One without a serial, or whose
        // serial is not among the loaded certificates, is passed over and the others still get
        // their copies.
        if (!r.serial || r.serial_length <= 0) continue;
        const std::string dn = s_.certs.SubjectOf(std::vector<uint8_t>(r.serial, r.serial + r.serial_length));
        // The sender's own envelope entry (her copy of what she sent) is
        // not a delivery: nothing goes back into her own inbox.
        if (dn.empty() || user_folder_of(dn).empty() || user_folder_of(dn) == user_folder_) continue;
        const fs::path dwn = s_.config.root / "users" / user_folder_of(dn) / "dwn";
        std::error_code ec;
        fs::create_directories(dwn, ec);
        if (copy_file_atomic(stored, dwn / platform::cp1251_to_utf8(name))) {
          Note("= routed to " + user_folder_of(dn));
          // The recipient's receipt goes back to the uploader.
          const fs::path routes = dwn.parent_path() / "routes";
          fs::create_directories(routes, ec);
          // The route file has the message's name and holds the uploader's DN. Relay reads it when
          // the recipient's receipt arrives, to learn where that receipt should go.
          write_file_atomic(routes / platform::cp1251_to_utf8(name),
                            std::vector<uint8_t>(user_dn_.begin(), user_dn_.end()));
        }
      }
    }
  }

  // "CONFIRMATION::<name>": the name, CR LF and "OK", signed by the server
  // (or by the container the fault script names, or of the name it gives).
  const std::string& confirmed = s_.config.faults.confirm_name.empty() ? name : s_.config.faults.confirm_name;
  const std::string& error = s_.config.faults.receipt_error;
  // For "a.cms" the text is "a.cms", CR LF and "OK"; with the receipt error "1:0" the second line
  // is "ERROR=1:0".
  const std::string text = confirmed + (error.empty() ? "\r\nOK" : "\r\nERROR=" + error);
  TCspSession other;
  TCspSession* signer = &session_;
  std::string signer_dn = server_dn_;
  if (!s_.config.faults.confirm_container.empty()) {
    // When the container named by the fault does not open, no confirmation is written, yet the
    // upload stays stored and is answered with +OK.
    if (other.Open(s_.config.faults.confirm_container.c_str()) != 0) return;
    signer = &other;
    const auto& fn = quenby::csp_entry_points();
    csp_key_t key = 0;
    std::string dn(512, '\0');
    uint32_t n = static_cast<uint32_t>(dn.size());
    // Here it is the subject of the signature key that counts, as this key signs the text. If it
    // cannot be read, the server's own name stays in use.
    if (fn.CPGetUserKey(other.main_context(), CSP_AT_SIGNATURE, &key) &&
        fn.CPGetKeyParam(other.main_context(), key, CSP_KP_SUBJECT, reinterpret_cast<uint8_t*>(dn.data()), &n, 0))
      signer_dn = dn.c_str();
  }
  std::vector<uint8_t> block(8192);
  uint32_t len = static_cast<uint32_t>(block.size());
  if (int rc = signer->SignText(signer_dn.c_str(), reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()), block.data(), &len)) {
    Note("! confirmation not signed: " + std::to_string(rc));
    return;
  }
  block.resize(len);
  // The file is named after the real upload even when confirm_name puts another name in the signed
  // text. It lies in the folder of the upload.
  if (write_file_atomic(stored.parent_path() / platform::cp1251_to_utf8("CONFIRMATION::" + name), block))
    Note("= confirmed " + name);
}

// The recipient's receipt for a message of its "dwn" is written: the store
// has handed the message over, so the message and its receipt leave the
// folder and the next listing no longer offers it.
void Connection::HandOver(const std::string& name) {
  // Checked again because only the prefixed name has passed name_ok: "CONFIRMATION::.." is a valid
  // file name, but the ".." left after the prefix is not.
  if (!name_ok(name)) return;
  std::error_code ec;
  const fs::path message = Folder() / platform::cp1251_to_utf8(name);
  // symlink_status does not follow links, so only a regular file is handed over. If there is none,
  // the receipt stays as well.
  if (!fs::is_regular_file(fs::symlink_status(message, ec))) return;
  fs::remove(message, ec);
  fs::remove(Folder() / platform::cp1251_to_utf8("CONFIRMATION::" + name), ec);
  Note("= handed over " + name);
}

// A receipt for a message this store routed from an upload goes on to the
// uploader: a package (flags 0x23, store receipt) enveloped for the
// uploader and signed by the store, whose one member holds the receipt
// block, placed in the uploader's "dwn". Each routed copy relays once;
// the store's own packages were never routed, so their receipts stay.
void Connection::Relay(const std::string& name) {
  if (!name_ok(name)) return;
  std::error_code ec;
  const fs::path route = s_.config.root / "users" / user_folder_ / "routes" / platform::cp1251_to_utf8(name);
  const std::vector<uint8_t> uploader_bytes = read_bytes(route);
  // Removed before the package is built, so a second receipt for the same message finds no route,
  // even if this attempt fails.
  fs::remove(route, ec);
  const std::string uploader(uploader_bytes.begin(), uploader_bytes.end());
  const std::vector<uint8_t> receipt = read_bytes(Folder() / platform::cp1251_to_utf8("CONFIRMATION::" + name));
  const std::string folder = user_folder_of(uploader);
  // An empty uploader is the ordinary case of a message that has no route; it ends here without a
  // note.
  if (uploader.empty() || folder.empty() || receipt.empty() || receipt.size() > 8192) return;

  const fs::path dwn = s_.config.root / "users" / folder / "dwn";
  fs::create_directories(dwn, ec);
  // Built beside "dwn", so no listing shows it unfinished.
  const fs::path temp = dwn.parent_path() / ("relay." + std::to_string(id_) + "." + std::to_string(now_ms()) + ".part");
  static const char kSubject[] = "#confirmation#";
  CArchHandle h = nullptr;
  // The length leaves out the terminator: 14 bytes of subject.
  int rc = CArchCreate(&h, 0x23, temp.c_str(), reinterpret_cast<const uint8_t*>(kSubject), sizeof kSubject - 1);
  if (rc == 0) {
    for (const std::vector<uint8_t>& der : s_.certs.OfSubject(uploader))
      CArchAddCertificate(h, der.data(), static_cast<uint32_t>(der.size()));
    CArchSetStore(h, "", 0, 600);
    const char* names[] = {uploader.c_str()};
    rc = CArchInitCrypt(h, s_.config.container.c_str(), server_dn_.c_str());
    if (rc == 0) rc = CArchSetRecipients(h, names, 1);
    CArchFileEntry entry{};
    entry.is_file = 1;
    entry.name = "receipt.p7s";
    entry.stored_size = entry.size = static_cast<uint32_t>(receipt.size());
    entry.mode = 0x8000 | 0644;
    entry.modified = entry.accessed = static_cast<uint32_t>(platform::now_seconds());
    // Each step runs only while rc is 0, so the first failure is the one that is kept and noted.
    if (rc == 0) rc = CArchAddMemFile(h, &entry, receipt.data());
    char reference[CARCH_REFERENCE_SIZE] = {};
    // Fetched while the archive is still open, as it gives the package its file name in "dwn".
    if (rc == 0) rc = CArchGetReferens(h, reference);
    // Closed whatever happened before. Its own result counts only when the earlier steps
    // succeeded.
    const int closed = CArchClose(h);
    if (rc == 0) rc = closed;
    if (rc == 0 && reference[0]) {
      fs::rename(temp, dwn / (std::string(reference) + ".cms"), ec);
      if (!ec) {
        Note("= relayed receipt of " + name + " to " + folder);
        return;
      }
    }
  }
  // Reached also when the archive was made but had no reference or could not be renamed; the note
  // then shows 0.
  fs::remove(temp, ec);
  Note("! receipt of " + name + " not relayed: " + std::to_string(rc));
}

}  // namespace

// Reads one directive a line, with "#" starting a comment, so "cut 1000 # half" sets cut_after to
// 1000. An unknown word or unfit value stops the reading with false; settings from earlier lines
// are then already in `f`.
bool parse_faults(const std::string& text, Faults& f, std::string& error) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string what, value;
    if (!(words >> what)) continue;
    words >> value;
    if (what == "greeting" && (value == "-" || value == "-167")) {
      f.negative_greeting = true;
      f.greeting_167 = value == "-167";
    } else if (what == "user" && (value == "138" || value == "139" || value == "both")) {
      // "both" is stored as 1, which Login answers with a reply that carries both numbers.
      f.user_refusal = value == "both" ? 1 : std::stoi(value);
    } else if (what == "nolistp") {
      f.refuse_list_p = true;
    } else if (what == "badtag" && !value.empty()) {
      f.bad_tag_reply = std::atoi(value.c_str());
    } else if (what == "stor" && value == "167") {
      f.stor_limit = true;
    } else if (what == "stor" && value == "550") {
      f.stor_denied = true;
    } else if (what == "kill" && value == "550") {
      f.kill_denied = true;
    } else if (what == "cut" && !value.empty()) {
      f.cut_after = std::atoll(value.c_str());
    } else if (what == "silence" && !value.empty()) {
      f.silent_on = value;
      // A second word is joined on, so that "silence STOR NEW" can match a two-word command.
      if (std::string more; words >> more) f.silent_on += " " + more;
    } else if (what == "longline" && !value.empty()) {
      f.long_reply_on = value;
    } else if (what == "listextra" && !value.empty()) {
      f.list_extra = std::atoi(value.c_str());
    } else if (what == "confirm-signer" && !value.empty()) {
      f.confirm_container = value;
    } else if (what == "defer") {
      f.defer_check = true;
    } else if (what == "confirm-name" && !value.empty()) {
      f.confirm_name = value;
    } else if (what == "handover") {
      f.hand_over = true;
    } else if (what == "strikes" && !value.empty()) {
      // A negative number means no limit, as Strike() tests for it first.
      f.strikes = std::atoi(value.c_str());
    } else if (what == "hostile") {
      f.hostile_names = true;
    } else if (what == "pass" && value == "short") {
      f.short_pass = true;
    } else if (what == "receipt-error") {
      f.receipt_error = value.empty() ? "1:0" : value;
    } else if (what == "cut-upload" && !value.empty()) {
      f.cut_upload = std::atoll(value.c_str());
      // The second number is optional: "cut-upload 1000 2" cuts two uploads, while "cut-upload
      // 1000" leaves the count as it was.
      if (int times = 0; words >> times) f.cut_uploads = times;
    } else {
      error = "unknown fault directive: " + line;
      return false;
    }
  }
  return true;
}

// Fills three look-ups from the ".der" files: by store name, by serial and by subject. A file that
// does not parse, or whose serial has four bytes or fewer, is skipped without a message; a missing
// folder loads nothing.
void CertificateFiles::Load(const fs::path& folder) {
  // Every certificate the verifier accepts also goes into the process-wide
  // cache, so the users' certificates are found whatever their store names.
  quenby::TCertStore cache;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".der") continue;
    std::vector<uint8_t> der = read_bytes(e.path());
    quenby::TCertificate cert;
    if (cert.Parse(der.data(), static_cast<int>(der.size())) != 0) continue;
    const uint8_t* serial = nullptr;
    int serial_len = 0;
    const int subject_size = cert.GetSubjectSize();
    if (cert.GetSerialNumber(&serial, &serial_len) != 0 || serial_len <= 4 || subject_size <= 0) continue;
    std::vector<uint8_t> subject(static_cast<size_t>(subject_size));
    quenby::TRDName name;
    if (cert.GetSubject(subject.data()) != 0 || name.Parse(subject.data(), subject.size()) != 0) continue;
    // The name a client asks for with RETR. A serial of 01 02 03 04 05 ends it with
    // "$SER$AQIDBAU=".
    const std::string store_name = "$$Certificate$$" + quenby::dn_short_form(name.ToText()) + "$SER$" +
                                   quenby::base64_encode(std::vector<uint8_t>(serial, serial + serial_len));
    cache.SetCertificate(quenby::kStoreModeVerify, der.data(), static_cast<int>(der.size()), nullptr, nullptr);
    subjects_[std::vector<uint8_t>(serial, serial + serial_len)] = quenby::dn_short_form(name.ToText());
    // Takes a copy, so it has to come before the move below empties `der`.
    by_subject_[quenby::dn_short_form(name.ToText())].push_back(der);
    files_[store_name] = std::move(der);
  }
}

std::string CertificateFiles::SubjectOf(const std::vector<uint8_t>& serial) const {
  auto it = subjects_.find(serial);
  return it == subjects_.end() ? std::string() : it->second;
}

std::vector<std::vector<uint8_t>> CertificateFiles::OfSubject(const std::string& dn) const {
  // Shortened in the same way as the keys in Load, so the full and the short spelling of a DN find
  // the same certificates.
  auto it = by_subject_.find(quenby::dn_short_form(dn));
  return it == by_subject_.end() ? std::vector<std::vector<uint8_t>>() : it->second;
}

const std::vector<uint8_t>* CertificateFiles::Find(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

Transcript::Transcript(const fs::path& file) : file_(file) {}

// The lock keeps lines from different connections whole. The file is opened and closed for each
// line, so a reader sees the line once the call has returned.
void Transcript::Line(int connection, const std::string& text) {
  std::lock_guard lock(mutex_);
  std::ofstream out(file_, std::ios::app | std::ios::binary);
  out << connection << ' ' << text << '\n';
}

bool is_loopback_address(const std::string& address) {
  in_addr a{};
  // Any address whose first byte is 127 passes, such as 127.0.0.2. Host names and IPv6 addresses
  // fail, since inet_pton with AF_INET reads dotted IPv4 only.
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Serves a single connection on the caller's thread and closes `fd` at the end. Unlike run_server
// it loads neither the provider module nor the CA, and it keeps no transcript.
void serve_connection(const ServerConfig& config, int fd) {
  Shared shared(config);
  if (!config.certs.empty()) shared.certs.Load(config.certs);
  Connection conn(shared, fd, 1);
  conn.Run();
  conn.sock().close();
}

int run_server(const ServerConfig& config) {
  if (!is_loopback_address(config.address)) {
    std::fprintf(stderr, "teststore: listens only on 127.x addresses\n");
    return 2;
  }
  if (quenby::csp_load_module(nullptr) != 0) {
    std::fprintf(stderr, "teststore: the provider module is not loadable\n");
    return 2;
  }
  Shared shared(config);
  {
    // The CA kept with the server's own key is the trust anchor.
    TCspSession own;
    if (own.Open(config.container.c_str()) != 0 || own.LoadCaFromContainer() != 0) {
      std::fprintf(stderr, "teststore: container %s has no usable keys and CA\n", config.container.c_str());
      return 2;
    }
  }
  // Comes after the CA is loaded, because Load puts the certificates through the verifier, which
  // needs the trust anchor.
  if (!config.certs.empty()) shared.certs.Load(config.certs);
  if (!config.transcript.empty()) shared.transcript = std::make_unique<Transcript>(config.transcript);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(config.port));
  inet_pton(AF_INET, config.address.c_str(), &sa.sin_addr);
  // A failed socket call is caught here as well, before bind is tried.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    std::perror("teststore: listen");
    return 2;
  }
  socklen_t sl = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
  // Read back from the socket, because with port 0 in the configuration the system chooses the
  // port.
  const int port = ntohs(sa.sin_port);
  if (!config.port_file.empty()) {
    const fs::path temp = config.port_file.string() + ".tmp";
    // The unnamed stream is closed at the end of this statement, before the rename, so whoever
    // waits for the port file finds the whole number in it.
    std::ofstream(temp) << port << '\n';
    fs::rename(temp, config.port_file);
  }
  std::printf("teststore listening on %s:%d\n", config.address.c_str(), port);
  // Without the flush the line could stay in the buffer when stdout is a pipe.
  std::fflush(stdout);

  const int64_t start = now_ms();
  g_last_activity = start;
  std::vector<std::thread> threads;
  int next_id = 1;
  for (;;) {
    const int64_t now = now_ms();
    // The limit on the whole run holds even with clients connected; the idle limit below does not.
    // Widening to 64 bits keeps the product from overflowing an int.
    if (now - start > int64_t{config.max_run_seconds} * 1000) break;
    if (g_active == 0 && now - g_last_activity > int64_t{config.idle_seconds} * 1000) break;
    pollfd p{fd, POLLIN, 0};
    // Waits 200 ms at most, so both limits are looked at again even when no client comes.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    g_last_activity = now_ms();
    // Counted here and not in the new thread, so the loop cannot see 0 between the accept and the
    // thread's start.
    ++g_active;
    threads.emplace_back([&shared, c, id = next_id++] {
      auto conn = std::make_unique<Connection>(shared, c, id);
      {
        std::lock_guard lock(shared.socks_mutex);
        shared.socks.push_back(&conn->sock());
      }
      conn->Run();
      {
        std::lock_guard lock(shared.socks_mutex);
        std::erase(shared.socks, &conn->sock());
      }
      conn->sock().close();
      // The time is set before the count drops. The other way round, the loop could see no
      // connections together with an old time and stop at once.
      g_last_activity = now_ms();
      --g_active;
    });
  }
  ::close(fd);
  {
    std::lock_guard lock(shared.socks_mutex);
    // Breaks off reads that would otherwise hold up the join below until their timeout.
    for (TSOCK* s : shared.socks) s->abort();
  }
  // The threads use `shared` by reference, so all of them must have ended before this function
  // returns.
  for (auto& t : threads) t.join();
  return 0;
}

}  // namespace teststore

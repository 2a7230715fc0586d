/*
 * Runs TLS over a TSOCK's socket through a table of OpenSSL functions. A context is built first,
 * from files or from DER bytes; the handshake makes a session from it, ties it to the open handle
 * and, once it succeeds, hands it to the TSOCK for reading, peeking and writing. These loops share
 * one pattern: check for an abort, empty the error queue, call the library with SIGPIPE held back,
 * then translate the result and wait a short slice. OpenSSL keeps its error queue per thread, so
 * entries left by one call could mislead the reading of the next.
 */
#include "net/tls_layer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/code_pages.h"
#include "net/net_pump.h"
#include "net/socket_util.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace quenby {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait, and so about how long an abort may go unnoticed inside one. recv counts
// ten tries per second of time-out and peek divides its wait by 100, so both must change together
// with this value.
constexpr int kSliceMs = 100;
constexpr size_t kErrorTextMax = 319;  // what tls_error keeps

int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void set_text(std::string& out, std::string text) {
  if (text.size() > kErrorTextMax) text.resize(kErrorTextMax);
  out = std::move(text);
}

std::string error_string(const OpenSslApi& api, unsigned long code) {
  char buf[256] = {};  // the size ERR_error_string asks for
  api.ERR_error_string(code, buf);
  buf[sizeof buf - 1] = '\0';
  return buf;
}

// The queue must be empty before an I/O call, or SSL_get_error may read a
// stale entry. Bounded: the queue holds at most 16 entries.
void clear_errors(const OpenSslApi& api) {
  for (int i = 0; i < 64 && api.ERR_get_error() != 0; ++i) {
  }
}

// A program path (Windows-1251) as the file name the library opens.
std::string disk_name(const char* program_path) { return platform::disk_path(program_path).string(); }

// Kept when given, not empty, an existing file and not a folder.
bool usable_file(const char* path) {
  if (!path || !*path) return false;
  std::error_code ec;
  auto st = std::filesystem::status(platform::disk_path(path), ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// The result is the caller's own pointer or null, so it lives no longer than the argument.
const char* kept_file(const char* path) { return usable_file(path) ? path : nullptr; }
const char* kept_text(const char* text) { return text && *text ? text : nullptr; }

// A bounded DER header: tag, header size and content length.
struct DerHead {
  uint8_t tag = 0;
  size_t header = 0;
  size_t length = 0;
};

// Reads one tag and length and succeeds only when the whole content lies inside d, so callers may
// take subspans from h unchecked. Example: 30 82 01 0A gives n = 2, length 0x010A = 266 and header
// 4, and d must then hold at least 270 bytes.
bool der_head(std::span<const uint8_t> d, DerHead& h) {
  if (d.size() < 2) return false;
  h.tag = d[0];
  if ((h.tag & 0x1F) == 0x1F) return false;  // high tag numbers do not occur here
  uint8_t b = d[1];
  size_t len = 0;
  size_t header = 2;
  if (b < 0x80) {
    len = b;
  } else {
    size_t n = b & 0x7F;
    // A count of 0 is the indefinite form, which DER does not have. More than four length bytes
    // are refused too, which keeps the shifts below within size_t.
    if (n == 0 || n > 4 || d.size() < 2 + n) return false;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | d[2 + i];
    header += n;
  }
  // Compared by subtraction so that a huge length cannot overflow a sum; d.size() is at least
  // header here, by the checks above.
  if (len > d.size() - header) return false;
  h.header = header;
  h.length = len;
  return true;
}

}  // namespace

// --- the session ---

// One TLS session of a TSOCK: reads, peeks and writes through the library
// with the connection's cooperative waits.
class TlsSession final : public TlsChannel {
 public:
  TlsSession(const OpenSslApi& api, ssl_st* ssl) : api_(api), ssl_(ssl) {}
  // The session owns its ssl_st. Freeing it sends no close alert, so shutdown must come first
  // where the peer should get one.
  ~TlsSession() override { api_.SSL_free(ssl_); }

  ssl_st* ssl() const { return ssl_; }
  // A session counts as broken until its handshake is done: no close alert.
  void set_fatal(bool on) { fatal_ = on; }

  int recv(TSOCK& sock, uint8_t* out, int32_t& n, bool exact) override;
  int peek(TSOCK& sock, uint8_t* out, int32_t& n, bool exact, int wait_ms) override;
  int send(TSOCK& sock, const uint8_t* bytes, int32_t n) override;
  int32_t pending() const override { return api_.SSL_pending(ssl_); }
  void shutdown() override {
    // After a fatal error OpenSSL must not be asked to shut the session down, and a second call
    // must not send a second alert.
    if (fatal_ || shut_) return;
    shut_ = true;
    clear_errors(api_);
    SigpipeBlock quiet;
    api_.SSL_shutdown(ssl_);  // the close alert; the peer's answer is not awaited
    clear_errors(api_);
  }

 private:
  // Waits up to one slice for what the library wants; the TSOCK code to end
  // with, or 0.
  int wait(TSOCK& sock, int ssl_error);
  // Translates a library result into a TSOCK code and records in fatal_ whether the session can
  // still send a close alert. kSockOk here means that nothing is broken, not that bytes moved.
  int map(TSOCK& sock, int ret, int* ssl_error);

  const OpenSslApi& api_;
  ssl_st* ssl_;
  bool fatal_ = false;
  bool shut_ = false;
};

int TlsSession::wait(TSOCK& sock, int ssl_error) {
  // Reading may have to wait for room to write and writing for incoming data, so the direction
  // comes from the library's answer and not from the caller's operation. Anything but a
  // want-write, including the 0 that peek passes after a short result, waits for input.
  short events = ssl_error == ossl::kErrorWantWrite ? POLLOUT : POLLIN;
  switch (sock.wait_handle(events, kSliceMs)) {
    case TSOCK::Wait::kAborted:
      return kSockAborted;
    case TSOCK::Wait::kFailed:
      return kSockWaitFailed;
    // A slice that ran out is not an error here: the callers keep their own limits and simply try
    // again.
    default:
      return kSockOk;
  }
}

namespace {

// tls_error_map with the library's own answer beside.
int map_error(const OpenSslApi& api, ssl_st* session, int ret, int32_t& system_error_out, std::string& text_out,
              int* ssl_error_out) {
  // Only a ret of 0 or less is looked up. The wanting cases also come back as kSockOk, so a caller
  // holding such a ret must wait and repeat the call instead of taking it as done.
  if (ret > 0) return kSockOk;
  int e = api.SSL_get_error(session, ret);
  if (ssl_error_out) *ssl_error_out = e;
  switch (e) {
    case ossl::kErrorNone:
    case ossl::kErrorWantRead:
    case ossl::kErrorWantWrite:
    case ossl::kErrorWantX509Lookup:
      return kSockOk;
    case ossl::kErrorZeroReturn:
      return kTlsClosed;
    case ossl::kErrorSyscall: {
      // The transport ended without a close alert: a closed connection, with no error text to
      // report.
      if (ret == 0) return kSockClosed;
      // Taken at once, before the queue reads and string work below can change errno.
      int err = errno;
      std::string text;
      bool any = false;
      for (int i = 0; i < 64; ++i) {
        unsigned long code = api.ERR_get_error();
        if (code == 0) break;
        text = error_string(api, code);
        any = true;
      }
      // Queued library errors win over errno, and the last one read is the text that stays; errno
      // speaks only when the queue was empty.
      if (!any && err != 0) text = std::strerror(err);
      set_text(text_out, text);
      system_error_out = 1;
      return kTlsProtocol;
    }
    case ossl::kErrorSsl: {
      // OpenSSL 3 reports a connection closed without the close alert as a
      // protocol error of its own; it means what it always meant: closed.
      std::string text;
      bool eof = false;
      for (int i = 0; i < 64; ++i) {
        unsigned long code = api.ERR_get_error();
        if (code == 0) break;
        // A code with the system flag carries an errno value, whose bits must not be read as a
        // library and a reason.
        if (!(code & ossl::kErrSystemFlag) && ossl::error_lib(code) == ossl::kLibSsl &&
            ossl::error_reason(code) == ossl::kReasonUnexpectedEof)
          eof = true;
        text = error_string(api, code);
      }
      // One end-of-file entry decides for the whole queue, and the caller's error text and number
      // are then left as they were.
      if (eof) return kSockClosed;
      if (!text.empty()) set_text(text_out, text);
      system_error_out = 1;
      return kTlsProtocol;
    }
    default:
      return kTlsProtocol;
  }
}

}  // namespace

// A lost connection or a protocol error marks the session, so that shutdown stays silent. An
// orderly close by the peer (kTlsClosed) does not, and our own close alert can still go out.
int TlsSession::map(TSOCK& sock, int ret, int* ssl_error) {
  int code = map_error(api_, ssl_, ret, sock.system_error, sock.tls_error, ssl_error);
  if (code == kSockClosed || code == kTlsProtocol) fatal_ = true;
  return code;
}

// On entry n is the number of bytes wanted, on return the number stored, also when the result is
// an error or a time-out. With exact it goes on until n bytes have come; otherwise the first bytes
// end it.
int TlsSession::recv(TSOCK& sock, uint8_t* out, int32_t& n, bool exact) {
  int32_t want = std::max<int32_t>(n, 0);
  int32_t got = 0;
  // The time-out is in seconds and a slice is a tenth of one: 30 gives 300 tries. A time-out of 0
  // or less ends with kSockTimeout before anything is read, unless no bytes were wanted.
  int64_t tries = static_cast<int64_t>(sock.timeout) * 10;
  int result = kSockTimeout;
  if (want == 0) result = kSockOk;
  while (want > 0 && tries > 0) {
    if (sock.aborted()) {
      result = kSockAborted;
      break;
    }
    clear_errors(api_);
    int r;
    {
      SigpipeBlock quiet;  // a read may send an alert
      r = api_.SSL_read(ssl_, out + got, want - got);
    }
    if (r > 0) {
      got += r;
      if (got >= want || !exact) {
        result = kSockOk;
        break;
      }
      // Arriving data costs no try, so the limit counts the waits and not the length of the
      // transfer.
      net_pump();
      continue;
    }
    int ssl_error = 0;
    int code = map(sock, r, &ssl_error);
    if (code != kSockOk) {
      result = code;
      break;
    }
    --tries;
    code = wait(sock, ssl_error);
    if (code != kSockOk) {
      result = code;
      break;
    }
  }
  // Counted on failure as well, since these bytes have already left the session and are in the
  // caller's buffer.
  sock.bytes_received += got;
  n = got;
  return result;
}

// Like recv, but the bytes stay in the session and bytes_received is not touched. The limit is
// wait_ms instead of the connection's time-out.
int TlsSession::peek(TSOCK& sock, uint8_t* out, int32_t& n, bool exact, int wait_ms) {
  int32_t want = std::max<int32_t>(n, 0);
  int32_t got = 0;
  // At least one attempt is made even for a wait of 0; 250 gives two tries.
  int tries = std::max(wait_ms / 100, 1);
  int result = kSockTimeout;
  while (tries > 0) {
    if (sock.aborted()) {
      result = kSockAborted;
      break;
    }
    clear_errors(api_);
    int r;
    {
      SigpipeBlock quiet;
      r = api_.SSL_peek(ssl_, out, want);
    }
    int ssl_error = 0;
    if (r > 0) {
      // Assigned, not added: each peek starts again at the first unread byte and overwrites out
      // from its beginning.
      got = r;
      if (got >= want || !exact) {
        result = kSockOk;
        break;
      }
    } else {
      int code = map(sock, r, &ssl_error);
      if (code != kSockOk) {
        result = code;
        break;
      }
    }
    // Unlike in recv, a short result with exact also uses up a try, because a peek removes nothing
    // and could otherwise repeat without end.
    --tries;
    int code = wait(sock, ssl_error);
    if (code != kSockOk) {
      result = code;
      break;
    }
    net_pump();
  }
  n = got;
  return result;
}

// Returns kSockOk only when n bytes have been handed to the library. After an error, bytes_sent
// shows how far it got, since progress is added there piece by piece.
int TlsSession::send(TSOCK& sock, const uint8_t* bytes, int32_t n) {
  int32_t sent = 0;
  auto idle_since = Clock::now();
  while (sent < n) {
    if (sock.aborted()) return kSockAborted;
    clear_errors(api_);
    int r;
    {
      SigpipeBlock quiet;  // the library writes with write(2)
      // After a want-read or want-write OpenSSL expects the same write again; sent moves only on
      // success, so the repeat has the same address and length.
      r = api_.SSL_write(ssl_, bytes + sent, n - sent);
    }
    if (r > 0) {
      sent += r;
      sock.bytes_sent += r;
      if (sock.progress_) sock.progress_(r);
      // The clock restarts with each piece taken, so the time-out limits a stall and not the whole
      // send.
      idle_since = Clock::now();
      continue;
    }
    int ssl_error = 0;
    int code = map(sock, r, &ssl_error);
    if (code != kSockOk) return code;
    // The peer takes nothing now: wait within the connection's time-out.
    code = wait(sock, ssl_error);
    if (code != kSockOk) return code;
    if (elapsed_ms(idle_since) > static_cast<int64_t>(sock.timeout) * 1000) return kSockTimeout;
    net_pump();
  }
  return kSockOk;
}

// --- free helpers ---

int tls_error_map(ssl_st* session, int ret, int32_t& system_error_out, std::string& text_out) {
  const OpenSslApi* api = tls_api();
  // Success is answered before the library and session are tested, so a positive ret needs
  // neither.
  if (ret > 0) return kSockOk;
  if (!api || !session) return kTlsProtocol;
  return map_error(*api, session, ret, system_error_out, text_out, nullptr);
}

// Tells DER from PEM by content, not by file extension: a DER file is one SEQUENCE whose length
// fits the file size exactly. Whatever cannot be read or does not fit counts as PEM, and the
// loader then reports the failure.
int tls_file_type(const char* path) {
  if (!path || !*path) return ossl::kFiletypePem;
  std::error_code ec;
  auto disk = platform::disk_path(path);
  if (!std::filesystem::is_regular_file(disk, ec)) return ossl::kFiletypePem;
  uintmax_t size = std::filesystem::file_size(disk, ec);
  // Six bytes are read below: the tag, the first length byte and up to four more, so head[2 + i]
  // stays inside the array.
  if (ec || size <= 5) return ossl::kFiletypePem;
  std::ifstream in(disk, std::ios::binary);
  uint8_t head[6] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return ossl::kFiletypePem;
  if (head[0] != 0x30) return ossl::kFiletypePem;
  uint8_t b = head[1];
  // The indefinite form states no length, so there is nothing to compare with the file size.
  if (b == 0x80) return ossl::kFiletypeAsn1;
  if (b < 0x80) return static_cast<uintmax_t>(b) + 2 == size ? ossl::kFiletypeAsn1 : ossl::kFiletypePem;
  if (b <= 0x84) {
    size_t n = b & 0x7F;
    uintmax_t len = 0;
    // Example: 30 82 05 10 gives len = 0x0510 = 1296, and the file must be 1296 + 2 + 2 = 1300
    // bytes long.
    for (size_t i = 0; i < n; ++i) len = (len << 8) | head[2 + i];
    return len + 2 + n == size ? ossl::kFiletypeAsn1 : ossl::kFiletypePem;
  }
  return ossl::kFiletypePem;
}

// Adds a CA file, a CA folder or both to the context's certificate store; 1 on success, 0
// otherwise. With neither given it is a failure. The store and the look-ups belong to the context,
// so nothing is released here.
int tls_load_verify(ssl_ctx_st* context, const char* ca_file, const char* ca_directory) {
  const OpenSslApi* api = tls_api();
  if (!api || !context) return 0;
  ca_file = kept_text(ca_file);
  ca_directory = kept_text(ca_directory);
  if (!ca_file && !ca_directory) return 0;
  x509_store_st* store = api->SSL_CTX_get_cert_store(context);
  if (!store) return 0;
  // The type found for the file is also passed to the folder look-up; a folder alone is read as
  // PEM.
  int type = ca_file ? tls_file_type(ca_file) : ossl::kFiletypePem;
  if (ca_file) {
    x509_lookup_st* lookup = api->X509_STORE_add_lookup(store, api->X509_LOOKUP_file());
    std::string name = disk_name(ca_file);
    if (!lookup || api->X509_LOOKUP_ctrl(lookup, ossl::kLookupLoadFile, name.c_str(), type, nullptr) != 1)
      return 0;
  }
  if (ca_directory) {
    x509_lookup_st* lookup = api->X509_STORE_add_lookup(store, api->X509_LOOKUP_hash_dir());
    std::string name = disk_name(ca_directory);
    if (!lookup || api->X509_LOOKUP_ctrl(lookup, ossl::kLookupAddDir, name.c_str(), type, nullptr) != 1)
      return 0;
  }
  return 1;
}

// Takes the number SSL_version returns: 0x0303 is TLS 1.2, and a number not listed becomes
// "Latest".
std::string tls_protocol_name(int version) {
  switch (version) {
    case 0x0301:
      return "TLS/1.0";
    case 0x0302:
      return "TLS/1.1";
    case 0x0303:
      return "TLS/1.2";
    case 0x0304:
      return "TLS/1.3";
    case 0x0300:
      return "SSL/3.0";
    case 2:
      return "SSL/2.0";
    default:
      return "Latest";
  }
}

// Turns OpenSSL's one-line name into the program's form: \xHH escapes become bytes, the UTF-8 text
// is converted to the ANSI code page, and slashes become semicolons. "/C=US/CN=host" ends as
// "C=US;CN=host". A slash inside a value is replaced as well.
std::string tls_subject_text(const char* oneline) {
  if (!oneline) return {};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string raw;
  size_t n = std::strlen(oneline);
  for (size_t i = 0; i < n;) {
    // The bound on i + 3 keeps both hex digits inside the text; an incomplete escape is copied as
    // plain characters.
    if (oneline[i] == '\\' && i + 3 < n && oneline[i + 1] == 'x' && hex(oneline[i + 2]) >= 0 &&
        hex(oneline[i + 3]) >= 0) {
      raw.push_back(static_cast<char>(hex(oneline[i + 2]) * 16 + hex(oneline[i + 3])));
      i += 4;
    } else {
      raw.push_back(oneline[i++]);
    }
  }
  // An escaped zero byte ends the text, as it would in the library's buffer.
  std::vector<char> out(raw.size() + 1);
  // The buffer has the raw length plus the end mark, so this relies on the conversion never making
  // the text longer.
  utf8_to_ansi(raw.c_str(), out.data());
  std::string text(out.data());
  // Done after the decoding, so a slash that was written as an escape is replaced too.
  std::replace(text.begin(), text.end(), '/', ';');
  if (text.size() > 1 && text[0] == ';') text.erase(0, 1);
  return text;
}

// Steps through the certificate SEQUENCE and the SEQUENCE inside it to the serial INTEGER, whose
// bytes are returned as stored, with a leading sign byte if there is one: 02 03 00 9C 41 gives 00
// 9C 41. Malformed input gives an empty result, an INTEGER without content a single 0.
std::vector<uint8_t> der_certificate_serial(std::span<const uint8_t> der) {
  DerHead cert, tbs, item;
  if (!der_head(der, cert) || cert.tag != 0x30) return {};
  auto body = der.subspan(cert.header, cert.length);
  if (!der_head(body, tbs) || tbs.tag != 0x30) return {};
  auto fields = body.subspan(tbs.header, tbs.length);
  if (!der_head(fields, item)) return {};
  if (item.tag == 0xA0) {  // [0] version
    // The version is optional, being left out of version 1 certificates, so the serial is either
    // the first or the second field.
    fields = fields.subspan(item.header + item.length);
    if (!der_head(fields, item)) return {};
  }
  if (item.tag != 0x02) return {};
  auto value = fields.subspan(item.header, item.length);
  if (value.empty()) return {0};
  return {value.begin(), value.end()};
}

// --- contexts ---

TlsContext::~TlsContext() {
  // Sessions hold their own reference to the library's context, so freeing this one while a
  // connection is still open is allowed.
  if (const OpenSslApi* api = tls_api(); api && ctx_) api->SSL_CTX_free(ctx_);
}

void tls_context_free(TlsContextPtr& context) { context.reset(); }

namespace {

// Before OpenSSL 1.1 the options command switches SSL version 2 off; the
// newer library (which has OPENSSL_init_ssl) has no SSL version 2.
void switch_off_ssl2(const OpenSslApi& api, ssl_ctx_st* ctx) {
  if (!api.OPENSSL_init_ssl) api.SSL_CTX_ctrl(ctx, ossl::kCtrlOptions, ossl::kOpNoSslv2, nullptr);
}

// Applied to server contexts only, by both ways of building one.
void server_cache_settings(const OpenSslApi& api, ssl_ctx_st* ctx) {
  api.SSL_CTX_ctrl(ctx, ossl::kCtrlSetSessCacheMode, ossl::kSessCacheServer, nullptr);
  // The mode command adds bits and returns the resulting mask, so adding 0 just reads it. The
  // moving write buffer flag lets a repeated write come from another address with the same
  // content.
  long mode = api.SSL_CTX_ctrl(ctx, ossl::kCtrlMode, 0, nullptr);
  api.SSL_CTX_ctrl(ctx, ossl::kCtrlMode, mode | ossl::kModeAcceptMovingWriteBuffer, nullptr);
}

// OpenSSL 3 refuses a key that is not the certificate's while loading it:
// that is still "the key does not belong to the certificate".
bool key_belongs_elsewhere(const OpenSslApi& api) {
  // Reading the reasons also removes them from the queue, so this can be asked just once per
  // failed load.
  bool mismatch = false;
  for (int i = 0; i < 64; ++i) {
    unsigned long code = api.ERR_get_error();
    if (code == 0) break;
    if (!(code & ossl::kErrSystemFlag) && ossl::error_lib(code) == ossl::kLibX509 &&
        (ossl::error_reason(code) == ossl::kReasonKeyTypeMismatch ||
         ossl::error_reason(code) == ossl::kReasonKeyValuesMismatch))
      mismatch = true;
  }
  return mismatch;
}

// OpenSSL needs such a context on a server that verifies its clients, or resuming a session fails.
// The array has no ending zero, so sizeof is exactly the length to pass.
constexpr unsigned char kSessionIdContext[] = {'T', 'S', 'o', 'c', 'k'};

// The certificate goes in first, so that the library can compare the key with it; a key that loads
// but belongs to another certificate is caught by the final check. Each file's type is found
// separately, so a DER key may go with a PEM certificate.
int load_key_pair(const OpenSslApi& api, ssl_ctx_st* ctx, const char* key_file, const char* certificate_file) {
  std::string cert = disk_name(certificate_file);
  if (api.SSL_CTX_use_certificate_file(ctx, cert.c_str(), tls_file_type(certificate_file)) != 1)
    return kTlsCertLoad;
  std::string key = disk_name(key_file);
  if (api.SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), tls_file_type(key_file)) != 1)
    return key_belongs_elsewhere(api) ? kTlsKeyMismatch : kTlsKeyLoad;
  if (api.SSL_CTX_check_private_key(ctx) != 1) return kTlsKeyMismatch;
  return kSockOk;
}

}  // namespace

// Builds a context from files. A server needs a CA file, a CA folder, a certificate and a key, and
// the first one missing decides the code returned. A client may have none of them, and its key and
// certificate are loaded only as a pair.
int tls_context_new(TlsContextPtr& context_out, int server, int protocol, const char* key_file,
                    const char* certificate_file, const char* ca_file, const char* ca_directory, int verify,
                    int depth) {
  if (tls_library_load() != 0) return kTlsLibrary;
  const OpenSslApi& api = *tls_api();
  const bool is_server = server != 0;
  // Unusable paths become null, so the tests below need only look at pointers. The CA folder is
  // tested just for being given.
  key_file = kept_file(key_file);
  certificate_file = kept_file(certificate_file);
  ca_file = kept_file(ca_file);
  ca_directory = kept_text(ca_directory);
  if (is_server) {
    if (!ca_file || !ca_directory) return kTlsCaLoad;
    if (!certificate_file) return kTlsCertLoad;
    if (!key_file) return kTlsKeyLoad;
  }

  OpenSslApi::Method method;
  // 3 and 4 pin TLS 1.0 and TLS 1.1; any other number takes the method that negotiates the
  // version.
  if (protocol == 3)
    method = is_server ? api.TLSv1_server_method : api.TLSv1_client_method;
  else if (protocol == 4)
    method = is_server ? api.TLSv1_1_server_method : api.TLSv1_1_client_method;
  else
    method = is_server ? api.TLS_server_method : api.TLS_client_method;
  clear_errors(api);
  ssl_ctx_st* raw = api.SSL_CTX_new(method());
  if (!raw) return kTlsContext;
  auto ctx = std::make_unique<TlsContext>(raw, is_server);  // released on any failure below

  if (is_server) {
    if (api.SSL_CTX_set_cipher_list(raw, "AES256-SHA:AES128-SHA:DES-CBC3-SHA") != 1) return kTlsCipherList;
    api.SSL_CTX_set_session_id_context(raw, kSessionIdContext, sizeof kSessionIdContext);
  }
  switch_off_ssl2(api, raw);

  bool have_ca = false;
  if (is_server) {
    if (tls_load_verify(raw, ca_file, ca_directory) != 1) return kTlsCaLoad;
    if (int r = load_key_pair(api, raw, key_file, certificate_file); r != kSockOk) return r;
    server_cache_settings(api, raw);
  } else {
    if (ca_file || ca_directory) {
      if (tls_load_verify(raw, ca_file, ca_directory) != 1) return kTlsCaLoad;
      have_ca = true;
    }
    if (key_file && certificate_file) {
      if (int r = load_key_pair(api, raw, key_file, certificate_file); r != kSockOk) return r;
    }
  }

  // A client with CA certificates always verifies the server.
  if (!is_server && have_ca) {
    api.SSL_CTX_set_verify(raw, ossl::kVerifyPeer, nullptr);
    // The context keeps its own copy of this fact, because tls_handshake reads it to decide on the
    // host check and on what it reports as authenticated.
    ctx->set_verifies_peer(true);
  }
  if (verify) {
    api.SSL_CTX_set_verify(raw, ossl::kVerifyPeer, nullptr);
    // The depth takes effect only when verify is set; a client that verifies merely because it has
    // CA certificates keeps the library's default.
    api.SSL_CTX_set_verify_depth(raw, depth);
    ctx->set_verifies_peer(true);
  }
  clear_errors(api);
  // The caller's variable changes only here, so after a failure it still holds its earlier
  // context.
  context_out = std::move(ctx);
  return kSockOk;
}

// The same from DER bytes in memory. Certificate and key are required for clients too. Mind the
// order of arguments: the key's length follows its pointer, but the certificate's length precedes
// its pointer.
int tls_context_new_asn1(TlsContextPtr& context_out, int server, int protocol, int key_type,
                         const uint8_t* key_der, int32_t key_length, int32_t certificate_length,
                         const uint8_t* certificate_der) {
  if (tls_library_load() != 0) return kTlsLibrary;
  const OpenSslApi& api = *tls_api();
  const bool is_server = server != 0;
  OpenSslApi::Method method;
  // The default differs from tls_context_new: only 5 negotiates the version, and a number other
  // than 4 or 5 means TLS 1.0.
  if (protocol == 5)
    method = is_server ? api.TLS_server_method : api.TLS_client_method;
  else if (protocol == 4)
    method = is_server ? api.TLSv1_1_server_method : api.TLSv1_1_client_method;
  else
    method = is_server ? api.TLSv1_server_method : api.TLSv1_client_method;
  clear_errors(api);
  ssl_ctx_st* raw = api.SSL_CTX_new(method());
  if (!raw) return kTlsContext;
  auto ctx = std::make_unique<TlsContext>(raw, is_server);
  if (is_server) api.SSL_CTX_set_session_id_context(raw, kSessionIdContext, sizeof kSessionIdContext);
  switch_off_ssl2(api, raw);
  if (!certificate_der || certificate_length <= 0 ||
      api.SSL_CTX_use_certificate_ASN1(raw, certificate_length, certificate_der) != 1)
    return kTlsCertLoad;
  if (!key_der || key_length <= 0) return kTlsKeyLoad;
  if (api.SSL_CTX_use_PrivateKey_ASN1(key_type, raw, key_der, key_length) != 1)
    return key_belongs_elsewhere(api) ? kTlsKeyMismatch : kTlsKeyLoad;
  if (api.SSL_CTX_check_private_key(raw) != 1) return kTlsKeyMismatch;
  if (is_server) server_cache_settings(api, raw);
  api.SSL_CTX_set_verify(raw, ossl::kVerifyPeer, nullptr);
  // Verification is not optional here, so a client using this context must have tls_host set
  // before ssl_connect.
  ctx->set_verifies_peer(true);
  clear_errors(api);
  context_out = std::move(ctx);
  return kSockOk;
}

// --- TSOCK members ---

namespace {

// Fills one side's subject, serial and DER copy. With no certificate, as when the own side has
// none, the outputs stay as they are.
void describe_certificate(const OpenSslApi& api, x509_st* cert, std::string& subject, std::vector<uint8_t>& serial,
                          int32_t& serial_length, std::vector<uint8_t>& der, int32_t& der_length) {
  if (!cert) return;
  char line[511] = {};  // at most 510 characters
  if (x509_name_st* name = api.X509_get_subject_name(cert)) {
    api.X509_NAME_oneline(name, line, sizeof line);
    line[sizeof line - 1] = '\0';
    subject = tls_subject_text(line);
  }
  // The first call only measures. The second writes and moves the pointer it is given, which is
  // why p is a copy of der.data().
  int len = api.i2d_X509(cert, nullptr);
  if (len > 0) {
    der.resize(static_cast<size_t>(len));
    unsigned char* p = der.data();
    if (api.i2d_X509(cert, &p) != len) der.clear();
  }
  der_length = static_cast<int32_t>(der.size());
  // Read from the DER copy, so a failed encoding leaves the serial empty too.
  serial = der_certificate_serial(der);
  serial_length = static_cast<int32_t>(serial.size());
}

}  // namespace

// Drops a session without telling the peer, since destroying it sends no close alert.
void TSOCK::ssl_reset() {
  tls_session.reset();
  tls_error.clear();
  tls_info.reset();
  tls_on = false;
}

int TSOCK::ssl_connect(TlsContext* context) { return tls_handshake(context, false); }

int TSOCK::ssl_accept(TlsContext* context) { return tls_handshake(context, true); }

// Runs the handshake for both roles within one time-out. The session stays local until it
// succeeds, so a failing return frees it and leaves tls_on false, except that a null context
// returns before the reset and leaves an existing session alone.
int TSOCK::tls_handshake(TlsContext* context, bool server) {
  const int failed = server ? kTlsAccept : kTlsConnect;
  if (!context) return finish(kTlsNoSession);
  ssl_reset();
  const OpenSslApi* api = tls_api();
  if (!api) return finish(kTlsLibrary);
  clear_errors(*api);
  ssl_st* ssl = api->SSL_new(context->handle());
  if (!ssl) return finish(kTlsNoSession);
  auto session = std::make_unique<TlsSession>(*api, ssl);  // released on failure
  session->set_fatal(true);
  // Only an open socket connection can carry the session.
  if (handle < 0 || pipe_mode != 0 || api->SSL_set_fd(ssl, handle) != 1) return finish(kTlsSetFd);

  // A verified server must also be the host we meant to reach.
  if (!server && context->verifies_peer()) {
    // A verifying client does not start the handshake unless the name can be checked: an empty
    // name, a library without SSL_set1_host and a refused name all end here.
    if (tls_host.empty() || !api->SSL_set1_host || api->SSL_set1_host(ssl, tls_host.c_str()) != 1) {
      system_error = 0;
      set_text(tls_error, tls_host.empty() ? "no host name to check the server's certificate against"
                                           : "the server's host name cannot be checked");
      return finish(failed);
    }
  }

  // Set once, unlike the clock in send: the time-out covers the whole handshake, however often the
  // peer makes progress.
  auto start = Clock::now();
  for (;;) {
    if (aborted()) return finish(kSockAborted);
    clear_errors(*api);
    int r;
    {
      SigpipeBlock quiet;
      r = server ? api->SSL_accept(ssl) : api->SSL_connect(ssl);
    }
    // Only 1 means a finished handshake; 0 and negative results are both sorted out through
    // SSL_get_error.
    if (r == 1) break;
    int e = api->SSL_get_error(ssl, r);
    if (e == ossl::kErrorWantRead || e == ossl::kErrorWantWrite) {
      Wait w = wait_handle(e == ossl::kErrorWantWrite ? POLLOUT : POLLIN, kSliceMs);
      if (w == Wait::kAborted) return finish(kSockAborted);
      if (w == Wait::kFailed) return finish(kSockWaitFailed);
      if (elapsed_ms(start) > static_cast<int64_t>(timeout) * 1000) {
        set_text(tls_error, "TLS handshake timed out");
        return finish(kSockTimeout);
      }
      net_pump();
      continue;
    }
    if (e == ossl::kErrorSyscall) {
      // errno is saved before other calls can change it. When it is 0, the platform's last error
      // is used instead and is not overwritten.
      int err = errno;
      unsigned code = err ? platform::wsa_error_from_errno(err) : platform::last_error();
      if (err) platform::set_last_error(code);
      system_error = 5;
      set_text(tls_error, std::string("SSL_ERROR_SYSCALL: ") + wsa_error_text(code));
      clear_errors(*api);
      return finish(failed);
    }
    if (server) {
      // A server reports the kind of error and the oldest queued reason, while a client below
      // reports the code and text of the last one.
      system_error = e;
      set_text(tls_error, error_string(*api, api->ERR_get_error()));
      clear_errors(*api);
      return finish(failed);
    }
    // With two entries queued, the first pass stores the first, the second replaces it, and the
    // third reads 0 and stops, leaving the second. With an empty queue the first pass stores code
    // 0 and its text.
    for (int i = 0; i < 11; ++i) {
      unsigned long code = api->ERR_get_error();
      std::string text = error_string(*api, code);
      std::printf("ssl_connect : code = %lx, error = %s\n", code, text.c_str());
      // The end of the queue keeps the last reason, unless there was none.
      if (code == 0 && i > 0) break;
      system_error = static_cast<int32_t>(code);
      set_text(tls_error, text);
      if (code == 0) break;
    }
    std::fflush(stdout);
    clear_errors(*api);
    // Name why the chain or the host was refused.
    if (api->SSL_get_verify_result && api->X509_verify_cert_error_string) {
      long v = api->SSL_get_verify_result(ssl);
      if (v != 0) {
        const char* why = api->X509_verify_cert_error_string(v);
        // Appended to the reason already kept, and the sum is cut again to the length limit.
        set_text(tls_error, tls_error + " (" + (why ? why : "") + ")");
      }
    }
    return finish(failed);
  }

  auto info = std::make_unique<TlsSessionInfo>();
  info->protocol = tls_protocol_name(api->SSL_version(ssl));
  if (const ssl_cipher_st* c = api->SSL_get_current_cipher(ssl)) {
    const char* name = api->SSL_CIPHER_get_name(c);
    info->cipher = name ? name : "";
  }
  // This certificate still belongs to the session, so it is not freed, unlike the peer's below,
  // which comes with a reference of its own.
  describe_certificate(*api, api->SSL_get_certificate(ssl), info->own_subject, info->own_serial,
                       info->own_serial_length, info->own_certificate, info->own_certificate_length);
  if (x509_st* peer = api->SSL_get_peer_certificate(ssl)) {
    describe_certificate(*api, peer, info->peer_subject, info->peer_serial, info->peer_serial_length,
                         info->peer_certificate, info->peer_certificate_length);
    api->X509_free(peer);
  }
  // True only for a client whose context verifies: the chain and the host name have then both
  // passed. A server leaves it false even when the client sent a certificate.
  info->authenticated = !server && context->verifies_peer();
  clear_errors(*api);
  tls_info = std::move(info);
  // From here on a close alert may be sent. The session, its description and tls_on are then set
  // together, so that they agree with each other.
  session->set_fatal(false);
  tls_session = std::move(session);
  tls_on = true;
  return finish(kSockOk);
}

}  // namespace quenby

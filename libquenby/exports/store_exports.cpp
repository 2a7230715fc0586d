// The qc exports: handle checks, argument checks and the translation of the
// stores' codes into the family's results.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/message_container.h"
#include "core/unload_list.h"
#include "engines/cms_codec.h"
#include "engines/signer.h"
#include "exports/directory_default.h"
#include "exports/carch_tasks.h"
#include "exports/error_catalogue.h"
#include "exports/library_state.h"
#include "exports/qc_connection.h"
#include "ldap/cert_store.h"
#include "platform/pump.h"
#include "platform/paths.h"
#include "session/csp_session.h"
#include "store/copy_engine.h"
#include "store/local_store.h"
#include "session/remote_store.h"
#include "session/store_protocol.h"

using namespace quenby;

namespace quenby {

// Implements the qc calls on connection records that callers hold as opaque handles. An open call
// builds the record, connects its store and registers it last; later calls look the handle up
// through qc_live, work on its store and leave the step's own code in `detail` beside the family
// result they return. Copying has four forms, by which side is remote, and the two between a local
// and a remote store also check signatures and exchange signed confirmations. An abort flag in the
// record, set by qcAbort, turns the results of interrupted steps into 2002. Errors met before a
// handle exists go to a library-wide value instead.
TSTarnels* QcConnection::remote_store() const { return remote ? static_cast<TSTarnels*>(store.get()) : nullptr; }

// The list is asked before the pointer is followed, so a closed or made-up handle is refused
// without reading its memory. The magic number is a second check on the record itself.
QcConnection* qc_live(QcHandle h) {
  if (!h || !store_handles().Contains(h)) return nullptr;
  auto* c = static_cast<QcConnection*>(h);
  return c->magic == kQcHandleMagic ? c : nullptr;
}

}  // namespace quenby

namespace {

constexpr int kBadHandle = 2026;
constexpr int kAborted = 2002;
constexpr int kBadParameter = 2028;

// Keeps the failing step's code for qcGetLastError and passes the family result through, so that a
// caller can do both in one return statement.
int with_detail(QcConnection* c, int result, int detail) {
  c->detail = static_cast<uint32_t>(detail);
  return result;
}

// Null is refused, and at most max + 1 bytes are read, so an unterminated text is not followed
// past the limit.
bool text_within(const char* s, size_t max) { return s && ::strnlen(s, max + 1) <= max; }

// Unlike text_within this cuts a long text instead of refusing it, and turns null into an empty
// one.
std::string bounded(const char* s, size_t max) { return s ? std::string(s, ::strnlen(s, max)) : std::string(); }

// Copies a text into a caller's buffer of `size` bytes, cut to fit.
void copy_out(char* buffer, size_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  // One byte is kept for the terminator: a 12-character text and a size of 8 give 7 characters and
  // the zero.
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

// Copies the socket's counters into the record; a local handle has no socket and keeps its zeros.
void refresh_statistics(QcConnection* c) {
  TSTarnels* r = c->remote_store();
  if (!r) return;
  c->bytes_sent = r->sock().bytes_sent;
  c->bytes_received = r->sock().bytes_received;
}

struct Registered {
  std::unique_ptr<QcConnection> conn;
};

// Ownership passes to the caller only once the list has taken the pointer. If the list refuses it,
// the unique_ptr still owns the connection and destroys it on return.
int hand_out(std::unique_ptr<QcConnection> c, QcHandle* out) {
  if (store_handles().Add(c.get()) != THandleList::kAdded) {
    store_library_ext_error() = kExtNoMemory;
    return kBadHandle;
  }
  *out = c.release();
  return 0;
}

// Indexed by code minus 2001, so the order is part of the interface: 2026 takes entry 25, "Error
// of handle". A new text can only be added at the end, together with its Russian twin and the
// upper bound in family_text.
const char* const kEnglish[] = {
    "Error of changing of directory", "Operation was interrupted by user", "Error of geting messages listing",
    "Error of copying of message", "Error of opening of message", "Error of reading of message",
    "Error of closing of message ", "Error of message header", "Error of copying of confirmation",
    "Error of opening of confirmation", "Error of confirmation size", "Error of reading of confirmation",
    "Error of writing of confirmation", "Error of checking of confirmation signature",
    "Error of creating of confirmation", "Error of opening of cryptographic blocks",
    "Error of size of cryptographic blocks", "Error of reading of cryptographic blocks",
    "Error of closing of cryptographic blocks", "Error of command for deleting message ",
    "Error of creating of confirmation for command", "Error of opening of confirmation for command",
    "Error of writing of confirmation for command", "Error of block of enveloped", "Error of block of signature",
    "Error of handle", "Error of checking of message", "Invalid parameter", "Error of closing of confirmation",
    "Check message delayed", "Repeated message",
};
// Must match kEnglish entry for entry, because the same index is used for both.
const char* const kRussian[] = {
    "Не удалось выполнить смену каталога", "Операция терминирована пользователем",
    "Не удалось получить список сообщений", "Ошибка при приёме/передаче сообщения",
    "Ошибка при открытии сообщения", "Ошибка при чтении сообщения", "Ошибка при закрытии сообщения",
    "Ошибка при получении заголовка сообщения", "Ошибка при копировании подтверждения на сообщение",
    "Ошибка при открытии подтверждения на сообщение", "Превышен размер подтверждения на сообщение",
    "Ошибка при чтении подтверждения на сообщение", "Ошибка при записи подтверждения на сообщение",
    "Ошибка при проверке ЭЦП подтверждения на сообщение", "Ошибка при создании подтверждения на сообщение",
    "Ошибка при открытии криптографических блоков сообщения",
    "Ошибка размера криптографических блоков сообщения",
    "Ошибка при чтении криптографических блоков сообщения",
    "Ошибка при закрытии криптографических блоков сообщения",
    "Ошибка при выполнении команды удаления сообщения", "Ошибка создания подтверждения для команды",
    "Ошибка открытия подтверждения для команды", "Ошибка записи подтверждения для команды",
    "Неверная структура криптографического блока шифрования", "Неверная структура криптографического блока ЭЦП",
    "Неверный дескриптор соединения", "Ошибка при проверке сообщения", "Неправильный параметр",
    "Ошибка при закрытии подтверждения на сообщение", "Проверка сообщения отложена", "Повторное сообщение",
};

// Gives null for a code without a text, which qcGetErrorString answers with its "unknown" wording.
// Codes 1001 to 1999 have to be reduced to 1000 before the call.
const char* family_text(int code, bool english) {
  switch (code) {
    case 0: return english ? "Success" : "Всё ОК";
    case 16: return english ? "Error of getting CRL" : "Ошибка получения СОС";
    case 17: return english ? "Error of setting CA certificate" : "Ошибка установки сертификата ЦС";
    case 18: return english ? "Error of setting CRL" : "Ошибка установки СОС";
    case 1000: return english ? "Error of connection" : "Не удалось создать соединение";
    default: break;
  }
  if (code >= 2001 && code <= 2031) return english ? kEnglish[code - 2001] : kRussian[code - 2001];
  return nullptr;
}

// The selected directory name of a selector; null for none.
const char* selector_dir(int selector) {
  switch (selector) {
    case 0: return "dwn";
    case 1: return "upl";
    case 2: return "$DESKTOP$";
    default: return nullptr;
  }
}

// Brings a remote handle's session to "upl" (want 1) or "dwn" (want 0).
int move_to(QcConnection* c, int want) {
  // The session moves only between the two sibling folders: from selector 0 with want 1 it goes to
  // "..", then "upl", and the selector becomes 1. A desktop session (selector 2) passes both tests
  // and stays where it is. The handle must be remote, as the store pointer is used unchecked.
  if (want == 1 && c->selector != 0) return 0;
  if (want == 0 && c->selector != 1) return 0;
  TSTarnels* r = c->remote_store();
  if (int rc = r->ChangeDir(".."); rc != 0) return rc;
  if (int rc = r->ChangeDir(want == 1 ? "upl" : "dwn"); rc != 0) return rc;
  c->selector = want;
  return 0;
}

CopyEndpoint endpoint(QcConnection* c, const std::string& name, int direction) {
  CopyEndpoint e;
  e.store = c->store.get();
  e.aborted = &c->aborted;
  // Progress needs both the function and its user data; a registration with null user data reports
  // nothing.
  if (c->callback && c->callback_data) {
    // The name is captured by value because the endpoint keeps the function, while the connection
    // is captured as a plain pointer and must outlive the copy.
    e.progress = [c, name, direction](uint32_t done, uint32_t total) {
      c->callback(c->callback_data, direction, done, total, name.c_str());
    };
  }
  // Runs between blocks, so the counters stay current and the pump gets its turn during a long
  // transfer.
  e.after_block = [c] {
    refresh_statistics(c);
    platform::pump();
  };
  return e;
}

// One engine run from `src` to `dst`; permission bits of a local destination
// follow the source's last listing.
CopyOutcome run_copy(QcConnection* dst, QcConnection* src, const std::string& name,
                     TArrivalDigest* arrival = nullptr) {
  // Direction 1 marks the writing side and 0 the reading side; each handle's callback receives its
  // own value.
  CopyEndpoint to = endpoint(dst, name, 1), from = endpoint(src, name, 0);
  if (arrival) to.arrived = [arrival](const uint8_t* data, uint32_t n) { arrival->add(data, n); };
  // The piece buffer belongs to the destination handle, so two copies into the same handle must
  // not run at once.
  CopyOutcome out = copy_message_file(to, from, name, dst->copy_buffer.data());
  // The mode comes from the source's last qcList. A message that is not in that listing keeps the
  // attributes it was created with.
  if (out.code == 0 && !dst->remote) {
    for (const QcListEntry& e : src->listing) {
      if (e.name && name == e.name) {
        // Only the read-only meaning crosses: the owner's write bit clear (a
        // remote listing) or the owner's read bit clear (a local listing).
        const uint32_t m = static_cast<uint32_t>(e.mode);
        // Mode 0x1A4 (0644) has both bits set and stays writable; 0x124 (0444) lacks 0x80 and
        // becomes read-only.
        const bool read_only = !(m & 0x80) || !(m & 0x100);
        dst->store->SetAttributes(name, read_only ? 0 : 0x80, 0);
        break;
      }
    }
  }
  return out;
}

}  // namespace

QUENBY_API int32_t qcOpenLocal(QcHandle* out, const char* directory) {
  // The process-wide objects must exist before a store is opened; repeating the call is harmless.
  library_attach();
  if (!out) return kBadHandle;
  *out = nullptr;
  // No handle exists yet to hold a detail, so the code goes to the library-wide value that
  // qcGetLastError reads for a null handle.
  if (!text_within(directory, QC_PATH_MAX)) {
    store_library_ext_error() = kExtInvalidParameter;
    return 1000 + kExtInvalidParameter;
  }
  auto c = std::make_unique<QcConnection>();
  c->store = std::make_unique<TFTarnels>();
  c->local_dir = directory;
  // The store's code is folded into the result: 5 comes back as 1005, and qcGetErrorString takes
  // it apart again.
  if (int rc = c->store->OpenDir(directory); rc != 0) {
    store_library_ext_error() = static_cast<uint32_t>(rc);
    return 1000 + rc;
  }
  return hand_out(std::move(c), out);
}

// Opens a session in stages: check the texts, set up the store, connect, find the peer's names,
// enter the start folder, register. A failure at any stage returns with *out still null, and the
// unique_ptr destroys what was built so far.
QUENBY_API int32_t qcOpenRemote(QcHandle* out, const char* host, const char* port, const char* container,
                                const char* user_dn, int32_t directory, int32_t timeout_s, int32_t idle_s,
                                char* banner, const char* dir_host, int32_t dir_port, int32_t dir_lifetime,
                                int32_t proxy_type, const char* proxy_host, int32_t proxy_port,
                                const char* proxy_user, const char* proxy_password, const char* proxy_exclusions) {
  library_attach();
  if (!out) return kBadHandle;
  *out = nullptr;
  auto fail_open = [](int code) {
    store_library_ext_error() = static_cast<uint32_t>(code);
    return 1000 + code;
  };
  // The directory host and the proxy host may be left out (null).
  auto optional_within = [](const char* s, size_t max) { return !s || text_within(s, max); };
  // These texts are refused when too long, whereas the proxy's user, password and exclusions are
  // cut to the limit further down.
  if (!text_within(host, QC_PATH_MAX) || !text_within(port, 15) || !text_within(container, QC_PATH_MAX) ||
      !text_within(user_dn, QC_DN_MAX) || !optional_within(dir_host, QC_PATH_MAX) ||
      !optional_within(proxy_host, QC_PATH_MAX))
    return fail_open(kExtInvalidParameter);
  auto c = std::make_unique<QcConnection>();
  c->remote = 1;
  c->selector = directory;
  auto store = std::make_unique<TSTarnels>();
  // The typed pointer is taken before the store moves into the record, which knows it only by its
  // base class. It stays valid because the record owns the object.
  TSTarnels* r = store.get();
  c->store = std::move(store);
  c->dir_host = dir_host ? dir_host : "";
  c->dir_port = dir_port;
  c->dir_lifetime = static_cast<uint32_t>(dir_lifetime);
  // A lifetime of zero or less reaches the store as 0.
  r->SetCertificateDirectory(c->dir_host, dir_port, dir_lifetime > 0 ? c->dir_lifetime : 0);
  c->user_dn = user_dn ? user_dn : "";
  c->container = container ? container : "";
  c->proxy_url = store_proxy_url(proxy_type, bounded(proxy_host, QC_PATH_MAX), proxy_port,
                                 bounded(proxy_user, QC_PATH_MAX), bounded(proxy_password, QC_PATH_MAX),
                                 bounded(proxy_exclusions, QC_PATH_MAX));
  r->SetClientIdentification(ClientIdentification());

  TarnelConnectParams p;
  p.host = host ? host : "";
  // A port text that does not begin with a number becomes 0.
  p.port = port ? std::atoi(port) : 0;
  p.key_container = c->container;
  p.user_dn = c->user_dn;
  p.timeout_s = timeout_s;
  p.idle_s = idle_s;
  // Connect gets the address of the record's own string. The record lives on the heap, so that
  // address holds when its unique_ptr is moved later.
  p.banner = &c->banner;
  p.proxy_type = proxy_type;
  p.proxy_host = bounded(proxy_host, QC_PATH_MAX);
  p.proxy_port = proxy_port;
  p.proxy_user = bounded(proxy_user, QC_PATH_MAX);
  p.proxy_password = bounded(proxy_password, QC_PATH_MAX);
  p.proxy_exclusions = bounded(proxy_exclusions, QC_PATH_MAX);
  if (int rc = r->Connect(p); rc != 0) return fail_open(rc);
  // Cut to fit the caller's buffer with its terminator. The stored banner is also the signer name
  // that qcCopyMessage expects on the server's confirmations, so a change here affects that check.
  if (c->banner.size() > QC_BANNER_SIZE - 1) c->banner.resize(QC_BANNER_SIZE - 1);

  refresh_statistics(c.get());
  // A host whose name lookup failed once is remembered for the process and not looked up again;
  // the host text given by the caller then stands for both address and name.
  if (failed_lookup_hosts().contains(p.host)) {
    c->peer_addr = c->peer_host = p.host;
  } else if (r->sock().peer_names(c->peer_addr, c->peer_host) != 0) {
    failed_lookup_hosts().push(p.host);
    c->peer_addr = c->peer_host = p.host;
  }
  if (banner) copy_out(banner, QC_BANNER_SIZE, c->banner);

  // A selector outside 0 to 2 has no folder, and the session stays where the server put it.
  if (const char* dir = selector_dir(directory)) {
    if (int rc = r->ChangeDir(dir); rc != 0) {
      store_library_ext_error() = static_cast<uint32_t>(rc);
      return 2001;
    }
  }
  return hand_out(std::move(c), out);
}

// The order matters: the store is disconnected while the record is intact, the handle leaves the
// list before its memory is freed, and the backup settings are copied out because the purge runs
// after the delete.
QUENBY_API int32_t qcClose(QcHandle h) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  if (c->store->IsAlive()) c->store->Disconnect();
  store_handles().Remove(h);
  c->magic = 0;
  // A remote handle gives an empty folder name, which makes the purge return at once.
  const std::string backup = c->remote ? std::string() : c->backup_dir;
  const uint32_t retention = c->retention;
  delete c;
  qc_purge_backup(backup, retention);
  return 0;
}

QUENBY_API int32_t qcAbort(QcHandle h) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  // The flag is atomic so that another thread can set it while a call is running on the handle.
  // These exports do not reset it, so an aborted handle keeps answering 2002 to listings and
  // copies.
  c->aborted = true;
  if (TSTarnels* r = c->remote_store()) r->sock().abort();
  return 0;
}

QUENBY_API int32_t qcRegCallback(QcHandle h, void* user_data, QcProgressCallback callback) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  c->callback = callback;
  c->callback_data = user_data;
  return 0;
}

// The array handed out belongs to the handle and its names point into the store's own list, so the
// caller must not free either, and must not use them after the next qcList or after qcClose.
QUENBY_API int32_t qcList(QcHandle h, const char* options, const QcListEntry** list, int32_t* count) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (c->aborted) return kAborted;
  const std::string keys = bounded(options, QC_PATH_MAX);
  // The option text does two jobs: a "P" or "p" anywhere in it asks for priorities, and the whole
  // text then serves as the sort keys.
  const int kind = keys.find_first_of("Pp") != std::string::npos ? kListWithPriorities : kListFull;
  // An abort tends to surface as a failed step, so the flag is read again on failure and 2002 wins
  // over the step's result. The same pattern guards the steps of the other calls.
  if (int rc = c->store->ReadList(kind); rc != 0) return with_detail(c, c->aborted ? kAborted : 2003, rc);
  c->listing.clear();
  c->store->SortList(keys);
  for (const auto& e : c->store->list()) {
    QcListEntry q{};
    q.is_file = (e->mode & 0xF000) == 0x4000 ? 0 : 1;
    q.name = e->name.c_str();
    q.size = e->size;
    q.time = static_cast<int32_t>(e->mtime);
    q.mode = static_cast<int32_t>(e->mode);
    q.links = e->links;
    q.priority = e->priority;
    c->listing.push_back(q);
  }
  // An empty listing is reported as a null pointer with a count of 0.
  if (list) *list = c->listing.empty() ? nullptr : c->listing.data();
  if (count) *count = static_cast<int32_t>(c->listing.size());
  refresh_statistics(c);
  return with_detail(c, 0, 0);
}

namespace {

// Reads a message in two passes: first the header, which gives the lengths of the cryptographic
// blocks, then the file's tail, where those blocks lie. The message body is not read. Outputs are
// cleared first, so a failure leaves nulls and zeros.
int info_message(QcHandle h, const char* name, const uint8_t** envelope, int32_t* envelope_length,
                 const uint8_t** signature, int32_t* signature_length, char* comment, bool extended) {
  if (envelope) *envelope = nullptr;
  if (envelope_length) *envelope_length = 0;
  if (signature) *signature = nullptr;
  if (signature_length) *signature_length = 0;
  if (comment) comment[0] = 0;
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  if (c->aborted) return kAborted;
  // A remote name is only limited in length, while a local one must also be a single path
  // component, since it becomes a file name on disk.
  if (!name || !text_within(name, QC_PATH_MAX) || (!c->remote && !qc_single_component(name)))
    return with_detail(c, kBadParameter, kExtInvalidParameter);
  TTarnels& s = *c->store;

  // The size asked for is what a server sends: the header, and for the
  // extended form the comment room after it.
  uint32_t size = extended ? 176 : kMainHeaderSize;
  // `size` works both ways: it carries the number of bytes wanted in and the file's full size out.
  if (int rc = s.OpenFile(name, size, kOpenRead); rc != 0) return with_detail(c, c->aborted ? kAborted : 2005, rc);
  const uint32_t file_size = size;
  // Result 2008 tells its causes apart by detail: 0 too short, 1 wrong magic, 2 wrong checksum.
  if (file_size < kMainHeaderSize) {
    s.CloseFile();
    return with_detail(c, 2008, 0);
  }
  // A file shorter than the extended room gives just what it has; the rest of the buffer stays
  // zero.
  const uint32_t head_len = extended ? std::min<uint32_t>(file_size, 176) : kMainHeaderSize;
  uint8_t head[176] = {};
  if (int rc = s.Read(head, head_len); rc != 0) {
    s.CloseFile();
    return with_detail(c, c->aborted ? kAborted : 2006, rc);
  }
  if (int rc = s.CloseFile(); rc != 0) return with_detail(c, c->aborted ? kAborted : 2007, rc);
  if (c->aborted) return kAborted;
  if (std::memcmp(head, kContainerMagic, 4) != 0) return with_detail(c, 2008, 1);
  auto u32 = [&](size_t off) {
    // Header numbers are little-endian and put together bytewise, independent of the host: 10 01
    // 00 00 reads as 0x110, or 272.
    return uint32_t(head[off]) | uint32_t(head[off + 1]) << 8 | uint32_t(head[off + 2]) << 16 |
           uint32_t(head[off + 3]) << 24;
  };
  // The sum stored at offset 4 covers bytes 8 to 47. The lengths used below, at offsets 28, 36 and
  // 40, lie in that range, so a damaged one is noticed before use.
  if (u32(4) != container_crc(std::span<const uint8_t>(head + 8, 40))) return with_detail(c, 2008, 2);

  if (extended && comment) {
    // The comment follows the header; only what was read can be copied.
    const uint32_t stated = u32(28);
    const uint32_t have = head_len - kMainHeaderSize;
    // The stated length comes from the message and may exceed what was read, so the smaller number
    // counts.
    const uint32_t n = std::min(stated, have);
    if (n > 0) {
      std::string text(reinterpret_cast<const char*>(head + kMainHeaderSize), n);
      // A stated length of 200 gives at most 124 characters and three dots, 127 in all, as a sign
      // that the comment goes on.
      if (stated > 126) text = text.substr(0, 124) + "...";
      copy_out(comment, QC_COMMENT_SIZE, text);
    }
  }

  // Held in 64 bits so that the sum of two 32-bit lengths and the overhead cannot wrap before it
  // is checked.
  const uint64_t env_len = u32(36), sig_len = u32(40);
  if (env_len == 0 && sig_len == 0) {
    c->envelope_block.clear();
    c->signature_block.clear();
    return with_detail(c, 0, 0);
  }
  // The tail holds the envelope first and the signature last, with the member overhead between
  // them. For 1000 and 500 bytes it is 1500 plus the overhead; without a signature it is the
  // envelope alone.
  const uint64_t tail = sig_len ? env_len + sig_len + kCmsMemberOverhead : env_len;
  // The tail has to be smaller than the file, as the header comes before it.
  if (tail > 0xFFFFFFFFull || tail >= file_size) return with_detail(c, 2017, 0);
  uint32_t want = static_cast<uint32_t>(tail);
  if (int rc = s.OpenFile(name, want, kOpenRead); rc != 0) return with_detail(c, c->aborted ? kAborted : 2016, rc);
  // After the reopening `want` holds the file's size anew. It is compared again because the file
  // may have changed since the first pass, and the seek offset below must stay positive.
  if (want <= tail) {
    s.CloseFile();
    return with_detail(c, 2017, 0);
  }
  std::vector<uint8_t> buf(static_cast<size_t>(tail));
  // A file of 10000 bytes with a tail of 1600 is read from offset 8400.
  if (int rc = s.Seek(static_cast<int64_t>(want) - static_cast<int64_t>(tail)); rc != 0) {
    s.CloseFile();
    return with_detail(c, c->aborted ? kAborted : 2018, rc);
  }
  if (int rc = s.Read(buf.data(), static_cast<uint32_t>(tail)); rc != 0) {
    s.CloseFile();
    return with_detail(c, c->aborted ? kAborted : 2018, rc);
  }
  if (int rc = s.CloseFile(); rc != 0) return with_detail(c, c->aborted ? kAborted : 2019, rc);
  if (c->aborted) return kAborted;
  // The blocks are kept in the record so that the pointers handed out outlive this call; the next
  // successful query on the handle replaces them.
  c->envelope_block.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(env_len));
  c->signature_block.assign(buf.end() - static_cast<ptrdiff_t>(sig_len), buf.end());
  if (envelope && env_len) *envelope = c->envelope_block.data();
  if (envelope_length) *envelope_length = static_cast<int32_t>(env_len);
  if (signature && sig_len) *signature = c->signature_block.data();
  if (signature_length) *signature_length = static_cast<int32_t>(sig_len);
  return with_detail(c, 0, 0);
}

}  // namespace

QUENBY_API int32_t qcGetInfoMessage(QcHandle h, const char* name, const uint8_t** envelope, int32_t* envelope_length,
                                    const uint8_t** signature, int32_t* signature_length) {
  return info_message(h, name, envelope, envelope_length, signature, signature_length, nullptr, false);
}

QUENBY_API int32_t qcGetInfoMessageEx(QcHandle h, const char* name, const uint8_t** envelope,
                                      int32_t* envelope_length, const uint8_t** signature,
                                      int32_t* signature_length, char* comment) {
  return info_message(h, name, envelope, envelope_length, signature, signature_length, comment, true);
}

// `count` carries the room in the caller's array in and the true number of recipients out, so a
// caller can see that its array was too small.
QUENBY_API int32_t qcGetEnvpInfo(QcHandle h, const uint8_t* block, int32_t length, int64_t* signing_time,
                                 char* sender, char** recipients, int32_t* count) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  const int32_t capacity = count ? *count : 0;
  if (!block || length <= 0) return with_detail(c, 2024, kExtInvalidParameter);
  c->codec.Reset();
  CmsEnvelopInfo* info = nullptr;
  if (int rc = c->codec.DecodeEnveloped(block, length, &info); rc != 0 || !info) return with_detail(c, 2024, rc);
  if (signing_time) *signing_time = info->signing_time;
  if (sender) copy_out(sender, QC_NAME_SIZE, info->sender_name ? info->sender_name : "");
  if (count) *count = info->recipient_count;
  // With room for 2 and 5 recipients, two names are filled and the count says 5. A null slot is
  // skipped.
  for (int32_t i = 0; recipients && i < capacity && i < info->recipient_count; ++i) {
    const char* n = info->recipients[i].subject_name;
    if (recipients[i]) copy_out(recipients[i], QC_NAME_SIZE, n ? n : "");
  }
  return with_detail(c, 0, 0);
}

// Works like qcGetEnvpInfo for signers: `count` is capacity in and total out, and names and times
// can each be left out.
QUENBY_API int32_t qcGetSignInfo(QcHandle h, const uint8_t* block, int32_t length, char** names, int64_t** times,
                                 int32_t* count) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  const int32_t capacity = count ? *count : 0;
  if (!block || length <= 0) return with_detail(c, 2025, kExtInvalidParameter);
  c->codec.Reset();
  CmsSignInfo* info = nullptr;
  if (int rc = c->codec.DecodeSigned(block, length, &info); rc != 0 || !info) return with_detail(c, 2025, rc);
  if (count) *count = info->signer_count;
  for (int32_t i = 0; i < capacity && i < info->signer_count; ++i) {
    const CmsSignerEntry* s = info->signers[i];
    if (names && names[i]) copy_out(names[i], QC_NAME_SIZE, s->signer_name ? s->signer_name : "");
    if (times && times[i]) *times[i] = static_cast<int64_t>(s->signing_time);
  }
  return with_detail(c, 0, 0);
}

QUENBY_API int32_t qcChangeDir(QcHandle h, const char* directory) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  if (c->aborted) return kAborted;
  // Set in advance so that both plain 2001 returns below carry "no rights"; the store's answer
  // overwrites it.
  c->detail = kExtNoRights;
  if (!c->remote || !directory || !*directory || !text_within(directory, QC_PATH_MAX)) return 2001;
  const std::string d = directory;
  // A desktop session accepts paths that begin with "$DESKTOP$"; the others accept exactly "..",
  // "dwn" or "upl".
  if (c->selector == 2 ? d.rfind("$DESKTOP$", 0) != 0 : (d != ".." && d != "dwn" && d != "upl")) return 2001;
  if (int rc = c->remote_store()->ChangeDir(d); rc != 0) return with_detail(c, c->aborted ? kAborted : 2003, rc);
  return with_detail(c, 0, 0);
}

namespace {

// Deletes, creates, writes CR LF into and deletes a probe file in `folder`.
bool write_probe(const std::string& folder) {
  TFTarnels s;
  if (s.OpenDir(folder) != 0) return false;
  const std::string probe = "$$$test_right_file$$$";
  // A probe left over from an earlier run has to go first, because the file is opened as a new
  // one.
  if (s.Exists(probe) && s.Delete(probe) != 0) return false;
  uint32_t n = 2;
  if (s.OpenFile(probe, n, kOpenCreateNew) != 0) return false;
  const int w = s.Write("\r\n", 2);
  const int cl = s.CloseFile();
  // The close result counts as well, since a write error may appear only then. The deletion is
  // part of the test: the purge needs that right later.
  return w == 0 && cl == 0 && s.Delete(probe) == 0;
}

}  // namespace

// Text settings read `value` as a string, number settings as four bytes; `length` matters only for
// the backup folder. Failures return 2028 and leave the handle's detail as it was.
QUENBY_API int32_t qcSetParam(QcHandle h, int32_t id, const void* value, int32_t length, int32_t) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  if (!value) return kBadParameter;
  uint32_t word = 0;
  // Copied bytewise because the caller's pointer need not be aligned for a 32-bit number.
  auto take_word = [&] { std::memcpy(&word, value, sizeof word); };
  // The settings that reach the remote store's session act on its signer
  // engine; a local handle only keeps them.
  TCspSession* session = c->remote ? &c->remote_store()->session() : nullptr;
  switch (id) {
    case 1:
    case 2: {
      const char* text = static_cast<const char*>(value);
      if (!text_within(text, QC_PATH_MAX)) return kBadParameter;
      if (id == 1) {
        if (session) session->SetStoreUrl(text);
        return 0;
      }
      // An empty proxy text keeps the present proxy.
      if (!*text) return 0;
      // The record takes the new proxy only after the session has accepted it, so the two do not
      // drift apart. The recorded value is passed on when a received message is verified.
      if (session && session->SetStoreProxy(text) != 0) return kBadParameter;
      c->proxy_url = text;
      return 0;
    }
    case 3:
      take_word();
      c->dir_lifetime = word;
      if (session) session->SetStoreLifetime(word);
      return 0;
    // Accepted without effect, so a caller that sets them gets no error.
    case 4: case 5: case 6: case 7: case 8: case 9: return 0;
    case 10:
      take_word();
      c->codec_flags = word;
      // The session gets the lowest bit, while the record keeps the whole word for the
      // verification of received messages: 3 is stored as 3 and sent as 1.
      if (session) session->SetCodecFlags(static_cast<uint8_t>(word & 1));
      return 0;
    case 12:
      take_word();
      c->dir_timeout = word;
      // Capped before the cast, so that 0xFFFFFFFF becomes the largest positive timeout and not
      // -1.
      if (session) session->signer().Store().SetTimeout(static_cast<int>(std::min<uint32_t>(word, INT32_MAX)));
      return 0;
    case 14: {
      if (c->remote) return kBadParameter;
      const char* folder = static_cast<const char*>(value);
      if (!text_within(folder, QC_PATH_MAX)) return kBadParameter;
      // An empty folder or a retention of 0 leaves an earlier backup setting in force.
      if (!*folder || length == 0) return 0;
      if (length < 0) return kBadParameter;  // a retention is a count of seconds
      // The probe runs before anything is stored, so an unusable folder is reported here and not
      // after a message has been received.
      if (!write_probe(folder)) return kBadParameter;
      c->backup_dir = folder;
      c->retention = static_cast<uint32_t>(length);
      return 0;
    }
    default:
      return kBadParameter;
  }
}

QUENBY_API int32_t qcIsRemote(QcHandle h) {
  QcConnection* c = qc_live(h);
  // A bad handle answers 0, the same as a local one.
  return c && c->remote ? 1 : 0;
}

QUENBY_API uint32_t qcGetLastError(QcHandle h) {
  if (!h) return store_library_ext_error().load();
  QcConnection* c = qc_live(h);
  // For a dead handle the detail is the bad-handle code 2026 itself.
  return c ? c->detail : kBadHandle;
}

QUENBY_API int32_t qcGetErrorString(int32_t code, uint32_t detail, char* buffer, int32_t size, int32_t english) {
  int32_t shown = code;
  uint32_t ext = detail;
  // Splits what the open calls folded together: code 1005 with detail 0 is shown as 1000 with
  // detail 5. A detail given by the caller is kept.
  if (code >= 1001 && code <= 1999) {
    shown = 1000;
    if (ext == 0) ext = static_cast<uint32_t>(code % 1000);
  }
  const char* text = family_text(shown, english != 0);
  const std::string full = text ? family_error_text(text, true, shown, ext, english != 0)
                                : family_error_text(english ? "Unknown error" : "Неизвестная ошибка", false, code,
                                                    ext, english != 0);
  return copy_error_text(full, buffer, size > 0 ? static_cast<size_t>(size) : 0);
}

namespace {

// A formatted text of any length: the signed confirmation carries it whole,
// only the caller's copy is cut to its buffer.
__attribute__((format(printf, 1, 2))) std::string format_text(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  // The first pass, which only measures, uses up its argument list, so the second pass needs a
  // copy of its own.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // One byte more for the terminator that vsnprintf writes; the resize then drops it.
    out.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// Reads the confirmation of `name` from a remote destination into its buffer.
int read_confirmation(QcConnection* dst, const std::string& name) {
  TTarnels& s = *dst->store;
  const std::string file = "CONFIRMATION::" + name;
  uint32_t size = 0;
  // The size goes in as 0 and comes back as the confirmation's length.
  if (int rc = s.OpenFile(file, size, kOpenRead); rc != 0) return with_detail(dst, 2010, rc);
  // Checked before the buffer is sized, because the length comes from the server.
  if (size > QC_CONFIRM_MAX) {
    s.CloseFile();
    return with_detail(dst, 2011, 0);
  }
  dst->confirmation.assign(size, 0);
  int rc = size ? s.Read(dst->confirmation.data(), size) : 0;
  const int cl = s.CloseFile();
  // A failed close spoils the confirmation too. The read's code is reported first, and the buffer
  // is emptied so that no partial block remains.
  if (rc != 0 || cl != 0) {
    dst->confirmation.clear();
    return with_detail(dst, 2012, rc ? rc : cl);
  }
  return 0;
}

// Signs and writes a confirmation text beside `name` on a remote store.
// Results: 0, or the step's code through `failed_step` (0 sign, 1 open, 2 write).
int write_confirmation(QcConnection* remote, const std::string& name, const std::string& text, int& failed_step) {
  TSTarnels* r = remote->remote_store();
  // The signed block lands in the remote handle's buffer, where the caller finds it afterwards and
  // has to clear it.
  if (int rc = qc_sign_text(r->session(), remote->user_dn, text, remote->confirmation); rc != 0) {
    failed_step = 0;
    return rc;
  }
  const std::string file = "CONFIRMATION::" + name;
  uint32_t n = static_cast<uint32_t>(remote->confirmation.size());
  if (int rc = r->OpenFile(file, n, kOpenCreateNew); rc != 0) {
    failed_step = 1;
    return rc;
  }
  int rc = r->Write(remote->confirmation.data(), static_cast<uint32_t>(remote->confirmation.size()));
  const int cl = r->CloseFile();
  // The file is closed whatever the write gave; the close code is used only if the write went
  // well.
  if (rc == 0) rc = cl;
  if (rc != 0) {
    failed_step = 2;
    return rc;
  }
  return 0;
}

// Results and details go to the destination handle, even when the source's step failed, so a
// caller asks the destination for the last error.
int copy_message(QcConnection* dst, QcConnection* src, const std::string& name, const uint8_t** block,
                 int32_t* block_length, char* text) {
  // Local from local.
  if (!dst->remote && !src->remote) {
    CopyOutcome o = run_copy(dst, src, name);
    if (o.code) return with_detail(dst, o.aborted ? kAborted : 2004, o.aborted ? 0 : o.code);
    if (o.close_dest_code) return with_detail(dst, 2004, o.close_dest_code);
    return with_detail(dst, 0, 0);
  }
  // Remote from remote: relayed between two sessions.
  if (dst->remote && src->remote) {
    if (int rc = move_to(dst, 1); rc) return with_detail(dst, 2001, rc);
    // Messages are picked up from "dwn" on one server and delivered to "upl" on the other.
    if (int rc = move_to(src, 0); rc) return with_detail(dst, 2001, rc);
    CopyOutcome o = run_copy(dst, src, name);
    if (o.code) return with_detail(dst, o.aborted ? kAborted : 2004, o.aborted ? 0 : o.code);
    // The roles are swapped here: the confirmation that the receiving server made travels back to
    // the sending one. It is relayed without being checked.
    CopyOutcome back = run_copy(src, dst, "CONFIRMATION::" + name);
    if (back.code) return with_detail(dst, back.aborted ? kAborted : 2009, back.aborted ? 0 : back.code);
    return with_detail(dst, 0, 0);
  }
  // Remote from local: sending to the server.
  if (dst->remote) {
    if (int rc = move_to(dst, 1); rc) return with_detail(dst, 2001, rc);
    CopyOutcome o = run_copy(dst, src, name);
    if (o.code) return with_detail(dst, o.aborted ? kAborted : 2004, o.aborted ? 0 : o.code);
    // A negative reply at the close means that the server has put off its check (2030), so no
    // confirmation is read.
    if (o.close_dest_code == kExtNegativeReply) return with_detail(dst, 2030, kExtNegativeReply);
    if (int rc = read_confirmation(dst, name); rc) return rc;
    CmsSignInfo* info = nullptr;
    TSTarnels* r = dst->remote_store();
    // The server's banner from the opening is the expected signer, so a confirmation signed by
    // somebody else fails here.
    if (int rc = qc_verify_text(r->session(), dst->banner, dst->confirmation.data(),
                                static_cast<uint32_t>(dst->confirmation.size()), &info);
        rc != 0)
      return with_detail(dst, 2014, rc);
    // Only a confirmation of this very message counts.
    const std::string prefix = name + "\r\n";
    // The line break belongs to the comparison: for message "a1" the text must begin with "a1" and
    // CR LF, so a confirmation of "a12" does not match. The length is tested first to keep memcmp
    // inside the content.
    if (!info || !info->content || info->content_length < static_cast<int32_t>(prefix.size()) ||
        std::memcmp(info->content, prefix.data(), prefix.size()) != 0)
      return with_detail(dst, 2014, 7);
    const std::string signed_text(reinterpret_cast<const char*>(info->content),
                                  static_cast<size_t>(info->content_length));
    // Refused rather than cut, so the caller gets the signed text whole.
    if (signed_text.size() > QC_CONFIRM_TEXT_SIZE - 1) return with_detail(dst, 2014, kExtInvalidParameter);
    copy_out(text, QC_CONFIRM_TEXT_SIZE, signed_text);
    // The pointer leads into the destination's buffer and lasts until that handle's next
    // confirmation.
    if (block) *block = dst->confirmation.data();
    if (block_length) *block_length = static_cast<int32_t>(dst->confirmation.size());
    refresh_statistics(dst);
    // The transfer itself succeeded, so the result is 0; detail 300 says that the server's signed
    // answer reports an error.
    return with_detail(dst, 0, signed_text.find("\r\nERROR=") != std::string::npos ? 300 : 0);
  }
  // Local from remote: receiving from the server.
  if (int rc = move_to(src, 0); rc) return with_detail(dst, 2001, rc);
  // The archive digest is computed on a worker while the message arrives.
  std::optional<TArrivalDigest> arrival(std::in_place);
  CopyOutcome o = run_copy(dst, src, name, &*arrival);
  if (o.code) return with_detail(dst, o.aborted ? kAborted : 2004, o.aborted ? 0 : o.code);
  if (o.close_dest_code) return with_detail(dst, 2004, o.close_dest_code);
  // Only a whole transfer, received from its first byte, stands for the file.
  std::optional<ArrivedDigest> arrived;
  // A resumed copy, with a start of 4096 say, passed only its later bytes to the digest, which
  // then does not describe the whole file.
  if (o.start == 0 && o.written == o.source_size) {
    arrived = arrival->finish(o.source_size);
    auto* local = dynamic_cast<TFTarnels*>(dst->store.get());
    const auto disk = local ? local->DiskPath(name) : std::nullopt;
    const auto file = disk ? file_identity(*disk) : std::nullopt;
    // The digest is tied to the identity of the file on disk, and dropped if that file cannot be
    // identified or has another size.
    if (arrived && file && file->size == o.source_size) arrived->file = *file;
    else arrived.reset();
  }
  arrival.reset();

  const std::string path = dst->local_dir + "\\" + name;
  CArchHandle arch = nullptr;
  const CArchSignerInfo* signers = nullptr;
  uint32_t signer_count = 0;
  // Keys, directory and proxy come from the source, because only a remote handle has been given
  // them; the destination supplies the path.
  const int check = carch_verify_message(&arch, path.c_str(), src->container.c_str(), src->user_dn.c_str(),
                                         src->dir_host.c_str(), src->dir_port, src->proxy_url.c_str(),
                                         static_cast<int32_t>(src->dir_lifetime), src->codec_flags, src,
                                         &signers, &signer_count, std::move(arrived));
  std::string confirmation;
  uint32_t detail = 0;
  if (check != 0) {
    // These outcomes end the call before a confirmation is written, so the server is told neither
    // success nor error.
    if (check == 261 || carch_task_detail() == 2) return with_detail(dst, 2027, check == 261 ? 261 : 2);
    // For message "m1", check 12 and detail 5 the second line reads "ERROR=12:5".
    confirmation = format_text("%s\r\nERROR=%d:%u", name.c_str(), check, carch_task_detail());
    detail = 301;
  } else {
    confirmation = name + "\r\nOK";
    for (uint32_t i = 0; i < signer_count; ++i) {
      // The first signature that is not valid replaces the OK text and ends the search. Signatures
      // are counted from 1, so the second of three appears as 2(3).
      if (signers[i].valid == 0) {
        confirmation = format_text("%s\r\nERROR=%d, Signature \xB9%d(%d) %s [%s] is failed", name.c_str(), 0,
                                   static_cast<int>(i + 1), static_cast<int>(signer_count),
                                   signers[i].name ? signers[i].name : "",
                                   signers[i].signing_time_text ? signers[i].signing_time_text : "");
        detail = 301;
        break;
      }
    }
    // The archive is closed only after the loop has read the signer entries.
    carch_close_if_open(arch);
  }
  copy_out(text, QC_CONFIRM_TEXT_SIZE, confirmation);
  int step = 0;
  if (int rc = write_confirmation(src, name, confirmation, step); rc != 0) {
    src->confirmation.clear();
    // The failed step picks the result: signing 2015, opening 2010, writing 2013.
    return with_detail(dst, step == 0 ? 2015 : step == 1 ? 2010 : 2013, rc);
  }
  if (block_length) *block_length = static_cast<int32_t>(src->confirmation.size());
  src->confirmation.clear();
  refresh_statistics(src);
  // The backup comes after the confirmation has been written, because a repeat moves the received
  // file out of the local folder.
  if (!dst->backup_dir.empty() && dst->retention) {
    bool failed = false;
    if (qc_backup_received(dst->local_dir, dst->backup_dir, name, dst->retention, failed))
      return with_detail(dst, 2031, detail);
    // A failed backup is only logged; the message has arrived and been confirmed, so the call
    // still succeeds.
    if (failed) std::fprintf(stderr, "qc: backup of %s failed\n", name.c_str());
  }
  return with_detail(dst, 0, detail);
}

}  // namespace

QUENBY_API int32_t qcCopyMessage(QcHandle destination, const char* name, QcHandle source, const uint8_t** confirmation,
                                 int32_t* confirmation_length, char* text) {
  if (confirmation) *confirmation = nullptr;
  if (confirmation_length) *confirmation_length = 0;
  if (text) text[0] = 0;
  QcConnection* dst = qc_live(destination);
  QcConnection* src = qc_live(source);
  if (!dst || !src) return kBadHandle;
  // An aborted handle copies nothing; its details are cleared below.
  const bool aborted = dst->aborted || src->aborted;
  if (!aborted && (!name || !qc_single_component(name)))
    return with_detail(dst, kBadParameter, kExtInvalidParameter);
  const int rc = aborted ? kAborted : copy_message(dst, src, name, confirmation, confirmation_length, text);
  // An abort on either handle during the copy overrides whatever result the copy gave, and both
  // details are cleared.
  if (dst->aborted || src->aborted) {
    dst->detail = 0;
    src->detail = 0;
    return kAborted;
  }
  return rc;
}

// On a local store the deletion is all there is. A server also gets a signed text, the name and
// "DELETE" on two lines, so results 2021 to 2023 mean that the message is already deleted but its
// confirmation failed.
QUENBY_API int32_t qcDelMessage(QcHandle h, const char* name) {
  QcConnection* c = qc_live(h);
  if (!c) return kBadHandle;
  if (c->aborted) return kAborted;
  c->confirmation.clear();
  if (!name || !qc_single_component(name)) return with_detail(c, kBadParameter, kExtInvalidParameter);
  if (int rc = c->store->Delete(name); rc != 0) return with_detail(c, c->aborted ? kAborted : 2020, rc);
  if (!c->remote) return with_detail(c, 0, 0);
  int step = 0;
  if (int rc = write_confirmation(c, name, std::string(name) + "\r\nDELETE", step); rc != 0) {
    c->confirmation.clear();
    if (c->aborted) return kAborted;
    return with_detail(c, step == 0 ? 2021 : step == 1 ? 2022 : 2023, rc);
  }
  c->confirmation.clear();
  return with_detail(c, 0, 0);
}

namespace {
// The session of the last check, whose record was handed out; freed at
// unload, before the provider module that its first check loaded.
TCspSession* g_check_session = nullptr;
// Guards the shared session for a whole check, so concurrent checks run one after another.
std::mutex g_check_mutex;
std::once_flag g_check_release_once;
}  // namespace

// Needs no handle and returns the detail codes directly. The record in `info` belongs to the
// shared session and lasts until the next call, from whichever thread, so a caller must copy what
// it wants to keep.
QUENBY_API int32_t qcCheckConfirm(const char* signer, const uint8_t* block, int32_t length, const CmsSignInfo** info) {
  if (info) *info = nullptr;
  if (!signer || !block || length <= 0 || length > QC_CONFIRM_MAX) return kExtInvalidParameter;
  std::lock_guard lock(g_check_mutex);
  delete g_check_session;
  g_check_session = new TCspSession();
  const int opened = g_check_session->Open(nullptr);
  // Registered once, although the session is replaced on each check: the callback reads the global
  // pointer and so frees the latest one. This comes before the test of `opened`, so a session that
  // failed to open is released as well.
  std::call_once(g_check_release_once, [] {
    free_at_unload(
        [](void*) {
          if (g_check_session) g_check_session->ForgetProviderHandles();
          delete g_check_session;
          g_check_session = nullptr;
        },
        &g_check_session);
  });
  if (opened != 0) return opened;
  g_check_session->SetStoreLifetime(1800);
  // The signer's certificate may be only in the directory of the process.
  if (const std::string directory = default_directory(); !directory.empty())
    g_check_session->SetStoreUrl(directory.c_str());
  CmsSignInfo* out = nullptr;
  int rc = qc_verify_text(*g_check_session, bounded(signer, QC_DN_MAX), block, static_cast<uint32_t>(length), &out);
  // The record is handed out only after a good check; otherwise the caller's pointer stays null.
  if (rc == 0 && info) *info = out;
  return rc;
}

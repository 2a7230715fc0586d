// The CArch exports: handle checks, argument checks and the translation of
// the writer's, reader's and crypto steps' codes into the family's results.
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "archive/archive_context.h"
#include "archive/archive_crypto.h"
#include "core/dn_text.h"
#include "exports/carch_tasks.h"
#include "exports/directory_default.h"
#include "exports/error_catalogue.h"
#include "exports/handle_list.h"
#include "exports/qc_connection.h"
#include "ldap/cert_store.h"
#include "quenby.h"

using namespace quenby;

namespace {

// A live handle, its detail code cleared; null when the registry does not
// know the pointer.
CArchContext* live(CArchHandle h) {
  // The registry is asked before the pointer is read, so a closed or foreign handle is turned away
  // without touching its memory. Only then is the magic compared.
  if (!h || !archive_handles().Contains(h)) return nullptr;
  auto* c = static_cast<CArchContext*>(h);
  if (c->magic != kCArchMagic) return nullptr;
  // Each call starts with detail 0, so CArchLastError after it speaks of that call alone. A
  // refusal that sets no detail, such as a bad argument, therefore reads back as 0.
  c->detail = 0;
  return c;
}

// Mode 1 is set by CArchCreate and mode 2 by CArchOpen, so a match also means that the writer or
// the reader exists. A handle in the other mode gives null, which the exports answer with 1 just
// as for an unknown handle; its detail has been cleared by then.
CArchContext* live_in(CArchHandle h, int mode) {
  CArchContext* c = live(h);
  return c && c->mode == mode ? c : nullptr;
}

// Keeps the step's own code for CArchLastError and passes the family result through, so a failing
// step can be answered in one return statement.
int with_detail(CArchContext* c, int result, int detail) {
  c->detail = static_cast<uint32_t>(detail);
  return result;
}

// Reads at most max + 1 bytes, enough to tell a text that is too long from one that just fits.
// With max 255, a 300-byte text counts as 256 and is refused. Null is refused even where min is 0.
bool text_length_within(const char* s, size_t min, size_t max) {
  if (!s) return false;
  const size_t n = ::strnlen(s, max + 1);
  return n >= min && n <= max;
}

bool entry_ok(const CArchFileEntry* e) {
  return e && (e->is_file == 0 || e->is_file == 1) && e->name && text_length_within(e->name, 1, 255);
}

// The flags decide which engines exist: envelope and signer each need their flag, and the session
// exists when either is set. Code that uses c->envelope or c->signer must therefore check the
// archive's kind first, as the pointer is null otherwise.
std::unique_ptr<CArchContext> make_context(uint8_t flags) {
  auto c = std::make_unique<CArchContext>();
  c->flags = flags;
  if (flags & (kFlagEnveloped | kFlagSigned)) c->session = std::make_unique<TSCSP>();
  if (flags & kFlagEnveloped) c->envelope = std::make_unique<TEnvelope>();
  if (flags & kFlagSigned) c->signer = std::make_unique<TSigner>();
  return c;
}

// Indexed directly by the family code, 0 to 18. The Russian table must keep the same order and
// length, and CArchGetErrorString holds the upper bound as a plain number, so a new text means
// changing all three.
const char* const kFamilyEnglish[] = {
    "Success",
    "Error of handle",
    "Error in parameters",
    "Error of a type of message",
    "Error of creating a message",
    "Error of export of a key",
    "Error of making list of files",
    "Error of adding a file to message",
    "Error of opening a message",
    "Error of making list of files in message",
    "Error of extracting file from message",
    "Hash(CRC) error",
    "Error of CMS format",
    "Error of working with CSP",
    "Error of working with store of certificates",
    "Error of format of message",
    "Error of getting CRL",
    "Error of setting CA certificate",
    "Error of setting CRL",
};
const char* const kFamilyRussian[] = {
    "Всё ОК",
    "Неверный дескриптор",
    "Ошибка в параметрах",
    "Ошибочный тип сообщения",
    "Ошибка создания сообщения",
    "Ошибка экспорта ключа",
    "Ошибка создания списка файлов",
    "Ошибка добавления файла в сообщение",
    "Ошибка открытия сообщения",
    "Ошибка создания списка файлов в сообщении",
    "Ошибка извлечения файла из сообщения",
    "Ошибка целостности сообщения",
    "Ошибочный формат CMS",
    "Ошибка при работе с криптопровайдером",
    "Ошибка при работе с хранилищем сертификатов",
    "Ошибочный формат сообщения",
    "Ошибка получения СОС",
    "Ошибка установки сертификата ЦС",
    "Ошибка установки СОС",
};

// Both extractions call this before they touch the reader. An archive without an envelope needs no
// key and passes with 0; otherwise the recovery's result goes back to the caller as it is. Since
// it is asked at every extraction, a key that could not be imported is tried again by the next
// one.
int require_session_key(CArchContext* c) {
  if (!c->enveloped()) return 0;
  return arch_recover_session_key(*c);
}

// Copied with memcpy because the caller's pointer comes untyped and need not be aligned for a
// 32-bit read.
bool u32_value(const void* value, uint32_t& out) {
  std::memcpy(&out, value, sizeof out);
  return true;
}

}  // namespace

// ---- Building ----

QUENBY_API int32_t CArchCreate(CArchHandle* out, int32_t flags, const char* path, const uint8_t* comment,
                               uint32_t comment_length) {
  // While no handle exists, a failure can be reported only through the library-wide value, which
  // CArchLastError(nullptr) returns. Clearing it first keeps an older failure from being taken for
  // this one.
  archive_library_ext_error() = 0;
  if (!out) return 1;
  *out = nullptr;
  // The range is checked before the flags are narrowed to a byte; 256 would otherwise become 0 and
  // silently give an archive that is neither enveloped nor signed.
  if (!text_length_within(path, 1, CARCH_PATH_MAX) || flags < 0 || flags > 255) return 2;
  // The context stays in a unique_ptr until it is registered, so each early return below destroys
  // it together with its writer.
  auto c = make_context(static_cast<uint8_t>(flags));
  c->writer = std::make_unique<TArchWriter>(static_cast<uint8_t>(flags));
  if (int rc = c->writer->Create(path, comment, comment ? comment_length : 0)) {
    archive_library_ext_error() = static_cast<uint32_t>(rc);
    return 4;
  }
  // Magic and mode are set before registration, so a handle that can be found in the registry also
  // passes the checks of live and live_in.
  c->magic = kCArchMagic;
  c->mode = 1;
  if (archive_handles().Add(c.get()) != THandleList::kAdded) {
    // Unregistered, the handle could never be used: answered as a missing
    // registry; the writer removes its unfinished file.
    archive_library_ext_error() = kExtNoMemory;
    return 1;
  }
  // The session stays owned by the context and the writer gets a plain pointer, null when the
  // flags ask for neither envelope nor signature.
  c->writer->SetSession(c->session.get());
  *out = c.release();
  return 0;
}

// Takes the directory in two forms: with a port, host is a bare name and the URL is built from
// both; with port 0, host is already the complete URL.
QUENBY_API int32_t CArchSetStore(CArchHandle h, const char* host, int32_t port, int32_t lifetime) {
  CArchContext* c = live(h);
  if (!c) return 1;
  if (!host) return 2;
  std::string url;
  if (port != 0) {
    if (!text_length_within(host, 0, CARCH_DIR_MAX)) return 2;
    url = "ldap://" + std::string(host) + ":" + std::to_string(port);
  } else {
    url = host;
  }
  // Checked again because the built URL is longer than the host: scheme and colon take 8
  // characters and port 389 takes 3, so the longest host that still fits there is CARCH_DIR_MAX -
  // 11. For port 0 this is the only length check.
  if (url.size() > CARCH_DIR_MAX) return 2;
  c->store_url = url;
  c->store_lifetime = static_cast<uint32_t>(lifetime);
  arch_apply_store_settings(*c);
  // This call takes no handle: the URL is kept as a default beyond this archive, while the line
  // before applies the settings to this context's own engines.
  set_default_directory(url);
  return 0;
}

// Cases that change a store setting leave the switch by break and reach arch_apply_store_settings
// at the end; the others return at once. A new store parameter must break too, or its value stays
// in the context and never gets to the engines from here.
QUENBY_API int32_t CArchSetParam(CArchHandle h, int32_t id, const void* value, uint32_t length, void*) {
  CArchContext* c = live(h);
  if (!c) return 1;
  if (!value) return 2;
  uint32_t word = 0;
  switch (id) {
    case 1: {
      const char* text = static_cast<const char*>(value);
      if (!text_length_within(text, 0, CARCH_DIR_MAX)) return 2;
      c->store_url = text;
      break;
    }
    case 2: {
      const char* text = static_cast<const char*>(value);
      if (!text_length_within(text, 0, CARCH_DIR_MAX)) return 2;
      // An empty proxy is accepted but keeps the earlier one, so this parameter cannot clear a
      // proxy once it is set.
      if (*text) c->store_proxy = text;
      break;
    }
    case 3:
      u32_value(value, c->store_lifetime);
      break;
    // Accepted without effect, so a caller that sets these parameters gets success and not the 2
    // of an unknown id.
    case 4: case 5: case 6: case 7: case 8: case 9:
      return 0;
    case 10:
      u32_value(value, c->codec_flags);
      // Bit 1 goes to the envelope and bit 0 to the signer: 3 sets both, 2 sets the envelope's
      // flag and clears the signer's. The engines get the flag directly, so no store settings need
      // applying.
      if (c->envelope) c->envelope->SetCodecFlags((c->codec_flags >> 1) & 1);
      if (c->signer) c->signer->SetCodecFlags(c->codec_flags & 1);
      return 0;
    case 11:
      u32_value(value, word);
      // Only bit 1 counts: 2 and 3 switch the option on, 0 and 1 switch it off.
      c->lookup_option = (word >> 1) & 1;
      return 0;
    case 12:
      u32_value(value, c->store_timeout);
      break;
    case 14:
      // The store connection comes as its handle, checked against the live
      // connections; a pointer the library did not hand out is refused.
      if (!store_handles().Contains(value)) return 2;
      // An unsigned archive has no signer to use the connection, so a valid one is accepted and
      // dropped.
      if (!c->is_signed()) return 0;
      c->remote_store = value;
      // Signers' certificates the directory does not give come through it.
      if (QcConnection* q = qc_live(const_cast<void*>(value)); q && q->remote && c->signer)
        c->signer->Store().SetRemoteStore(q->store.get());
      break;
    case 15:
      // The certificate goes to the signer's store, so a handle without a signer refuses it with
      // 2. The length is limited before it is cast to int.
      if (!c->signer || length == 0 || length > CARCH_CERT_MAX) return 2;
      if (c->signer->Store().SetCertificate(kStoreModeUnverified, static_cast<const uint8_t*>(value),
                                            static_cast<int>(length), nullptr, nullptr) != 0)
        return 2;
      return 0;
    default:
      return 2;
  }
  arch_apply_store_settings(*c);
  return 0;
}

// Must come before files are added to an enveloped or signed archive, before CArchGetSignInfo and
// before CArchAddSign, which all wait for crypt_ready. The name is checked before the archive's
// kind, so a name under 3 characters gives 2 even on a plain archive.
QUENBY_API int32_t CArchInitCrypt(CArchHandle h, const char* container, const char* own_name) {
  CArchContext* c = live(h);
  if (!c) return 1;
  if (!text_length_within(own_name, 3, CARCH_NAME_MAX)) return 2;
  if (!c->enveloped() && !c->is_signed()) return 3;
  return arch_init_crypt(*c, container, own_name);
}

QUENBY_API int32_t CArchSetRecipients(CArchHandle h, const char* const* names, int32_t count) {
  CArchContext* c = live_in(h, 1);
  if (!c) return 1;
  if (count <= 0 || !names) return 2;
  // All names are checked before any is handed on, so one bad name late in the list leaves the
  // recipients as they were.
  for (int32_t i = 0; i < count; ++i)
    if (!text_length_within(names[i], 3, CARCH_NAME_MAX)) return 2;
  if (!c->enveloped()) return 3;
  return arch_set_recipients(*c, names, count);
}

// Adds recipients one at a time, with CArchEndRecipient to close the list. The sender comes first
// without being named: adding only bob to alice's archive gives two recipients, alice and then
// bob. A null name passes the check and is left to arch_add_recipient.
QUENBY_API int32_t CArchAddRecipient(CArchHandle h, const char* name) {
  CArchContext* c = live_in(h, 1);
  if (!c) return 1;
  if (name && !text_length_within(name, 3, CARCH_NAME_MAX)) return 2;
  if (!c->enveloped()) return 3;
  return arch_add_recipient(*c, name);
}

QUENBY_API int32_t CArchEndRecipient(CArchHandle h) {
  CArchContext* c = live_in(h, 1);
  if (!c) return 1;
  if (!c->enveloped()) return 3;
  return arch_end_recipient(*c);
}

// Hands a recipient's certificate to the envelope's store, for use when the directory does not
// supply it. Both refusals answer 19; the detail tells them apart, being 0 for bad arguments and
// the store's code when the store rejects the certificate.
QUENBY_API int32_t CArchAddCertificate(CArchHandle h, const uint8_t* der, uint32_t length) {
  CArchContext* c = live(h);
  if (!c) return 1;
  if (!c->enveloped()) return 3;
  if (!der || length == 0 || length > CARCH_CERT_MAX) return 19;
  if (int rc = c->envelope->Store().SetCertificate(kStoreModeUnverified, der, static_cast<int>(length), nullptr,
                                                   nullptr))
    return with_detail(c, 19, rc);
  return 0;
}

QUENBY_API int32_t CArchListDir(CArchHandle h, const char* directory, int32_t recursive,
                                const CArchFileEntry** list, uint32_t* count) {
  CArchContext* c = live_in(h, 1);
  if (!c) return 1;
  if (!text_length_within(directory, 0, CARCH_DIR_MAX)) return 2;
  // Only the low byte of recursive reaches the writer, so 256 means the same as 0.
  if (int rc = c->writer->ListDir(directory, recursive & 0xFF, list, count)) return with_detail(c, 6, rc);
  return 0;
}

namespace {

int add_checks(CArchContext* c, const CArchFileEntry* entry) {
  if (!entry_ok(entry)) return 2;
  // A file in an enveloped or signed archive has to wait for CArchInitCrypt and gives 13 before
  // it. Directory entries pass without it, as does everything in a plain archive.
  if (entry->is_file == 1 && (c->enveloped() || c->is_signed()) && !c->crypt_ready) return 13;
  return 0;
}

}  // namespace

QUENBY_API int32_t CArchAddListFile(CArchHandle h, const CArchFileEntry* entry) {
  CArchContext* c = live_in(h, 1);
  if (!c) return 1;
  if (int rc = add_checks(c, entry)) return rc;
  // Only the name is handed on; the sizes and times in the entry play no part here, whereas
  // CArchAddMemFile passes the whole entry.
  if (int rc = c->writer->AddListFile(entry->name)) return with_detail(c, 7, rc);
  return 0;
}

QUENBY_API int32_t CArchAddMemFile(CArchHandle h, const CArchFileEntry* entry, const uint8_t* data) {
  CArchContext* c = live_in(h, 1);
  if (!c) return 1;
  if (int rc = add_checks(c, entry)) return rc;
  // An empty file and a directory may come with null data; stored_size is what says that bytes are
  // expected.
  if (entry->is_file == 1 && entry->stored_size > 0 && !data) return 2;
  if (int rc = c->writer->AddMemFile(*entry, data)) return with_detail(c, 7, rc);
  return 0;
}

QUENBY_API int32_t CArchSetPriority(CArchHandle h, int32_t priority) {
  CArchContext* c = live_in(h, 1);
  if (!c) return 1;
  c->writer->SetPriority(priority);
  return 0;
}

QUENBY_API int32_t CArchGetReferens(CArchHandle h, char* out) {
  CArchContext* c = live(h);
  if (!c || (c->mode != 1 && c->mode != 2)) return 1;
  if (!out) return 2;
  std::string reference;
  const int rc = c->mode == 1 ? c->writer->GetReference(reference) : c->reader->GetReference(reference);
  if (rc) return with_detail(c, 15, rc);
  // The buffer must have room for CARCH_REFERENCE_SIZE bytes; a longer reference would be cut
  // there and still be terminated.
  std::snprintf(out, CARCH_REFERENCE_SIZE, "%s", reference.c_str());
  return 0;
}

QUENBY_API int32_t CArchRegCallbacker(CArchHandle h, void* user_data, CArchProgressCallback callback) {
  CArchContext* c = live(h);
  if (!c || (c->mode != 1 && c->mode != 2)) return 1;
  if (!callback) return 2;
  if (c->mode == 1)
    c->writer->RegisterCallback(user_data, callback);
  else
    c->reader->RegisterCallback(user_data, callback);
  return 0;
}

// Ends the handle whatever the outcome: a failed close also frees the context, and a second close
// of the same handle gives 1. For a built archive this is where the signature is made and the file
// finished, so its result must be checked.
QUENBY_API int32_t CArchClose(CArchHandle h) {
  CArchContext* c = live(h);
  if (!c || (c->mode != 1 && c->mode != 2)) return 1;
  std::unique_ptr<CArchContext> owned(c);
  // Removed before the signing and finishing, so no later call can find the handle while its
  // context is being taken apart.
  archive_handles().Remove(c);
  int sign_result = 0;
  int finish_result = 0;
  bool no_envelope = false;
  if (c->mode == 1) {
    // True when the envelope was asked for but never written, for example when no recipients were
    // set. Signing is then skipped as well, and the close answers 4.
    no_envelope = c->enveloped() && !c->envelope_written;
    if (!no_envelope && c->is_signed()) {
      // The library-wide value tells which signing step failed.
      sign_result = arch_sign_at_close(*c);
    }
    // An archive that could not be signed or has no envelope is not
    // finished: the writer removes what it wrote.
    if (!no_envelope && sign_result == 0) finish_result = c->writer->Finish();
  } else {
    c->reader->Close();
  }
  c->mode = 0;
  c->magic = 0;
  // The context is destroyed before the results are reported, so an unfinished file is gone when
  // the caller sees the error. The codes go to the library-wide value because the handle no longer
  // exists, and they are written after the teardown so that nothing in it can replace them.
  owned.reset();
  if (no_envelope) return 4;
  if (sign_result) {
    archive_library_ext_error() = static_cast<uint32_t>(sign_result);
    return 12;
  }
  if (finish_result) {
    archive_library_ext_error() = static_cast<uint32_t>(finish_result);
    return 4;
  }
  return 0;
}

// ---- Reading ----

QUENBY_API int32_t CArchOpen(CArchHandle* out, uint32_t* flags, const char* path) {
  archive_library_ext_error() = 0;
  if (!out) return 1;
  *out = nullptr;
  if (!flags || !text_length_within(path, 1, CARCH_PATH_MAX)) return 2;
  auto reader = std::make_unique<TArchReader>();
  uint8_t stored = 0;
  int rc = reader->Open(path, &stored);
  // Checks the blocks at once, so damage there fails the open: with one byte of the envelope
  // changed, the caller gets 8 and detail 237, and no handle.
  if (rc == 0) rc = reader->CheckBlocks();
  if (rc) {
    archive_library_ext_error() = static_cast<uint32_t>(rc);
    return 8;
  }
  // The engines follow the flags stored in the file, not a wish of the caller, and are made only
  // after the reader has accepted the archive.
  auto c = make_context(stored);
  c->reader = std::move(reader);
  c->reader->SetSession(c->session.get());
  c->magic = kCArchMagic;
  c->mode = 2;
  if (archive_handles().Add(c.get()) != THandleList::kAdded) {
    archive_library_ext_error() = kExtNoMemory;
    return 1;
  }
  *flags = stored;
  *out = c.release();
  return 0;
}

void quenby::carch_offer_arrival_digest(CArchHandle h, ArrivedDigest digest) {
  // A handle that is not open for reading drops the digest silently, so the offer can be made
  // without checking first.
  if (CArchContext* c = live_in(h, 2)) c->reader->OfferDigest(std::move(digest));
}

QUENBY_API int32_t CArchGetMainInfo(CArchHandle h, CArchMainInfo* info) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!info) return 2;
  const ContainerMainHeader& m = c->reader->header();
  *info = CArchMainInfo{};
  info->version = m.version;
  info->flags = m.flags;
  info->dir_count = m.dir_count;
  info->file_count = m.file_count;
  info->created = m.created;
  info->comment_length = m.comment_length;
  info->envelope_length = m.envelope_length;
  info->signature_length = m.signature_length;
  // A stored 0 means that no priority was set and is reported as 3; other values go out unchanged.
  info->priority = m.priority == 0 ? 3 : m.priority;
  return 0;
}

QUENBY_API int32_t CArchGetComment(CArchHandle h, const char** text, uint32_t* length) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!text || !length) return 2;
  if (int rc = c->reader->GetComment(text, length)) return with_detail(c, 8, rc);
  return 0;
}

// Needs no key: someone who is not a recipient can still read the sender and the names. The
// pointers lead into the context and end with the handle. The name array has a closing entry that
// is not counted, so two recipients make an array of 3 and a count of 2.
QUENBY_API int32_t CArchGetEnvelopInfo(CArchHandle h, const char** sender, const char* const** recipients,
                                       uint32_t* count) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!sender || !recipients || !count) return 2;
  if (!c->enveloped()) return 3;
  if (int rc = arch_decode_envelope(*c)) return rc;
  *sender = c->sender_dn.c_str();
  *recipients = c->recipient_names.data();
  *count = static_cast<uint32_t>(c->recipient_names.empty() ? 0 : c->recipient_names.size() - 1);
  return 0;
}

QUENBY_API int32_t CArchGetEnvelopSN(CArchHandle h, int32_t index, uint8_t* buffer, uint32_t* length) {
  CArchContext* c = live(h);
  if (!c || (c->mode != 1 && c->mode != 2)) return 1;
  if (!buffer || !length) return 2;
  // On an opened archive the serials exist only once the envelope has been decoded, so
  // CArchGetEnvelopInfo has to come first; until then the answer is 2.
  if (c->mode == 2 && !c->recipients_from_envelope) return 2;
  if (index < 0 || static_cast<size_t>(index) >= c->recipients.size()) return 2;
  const auto& serial = c->recipients[static_cast<size_t>(index)].serial;
  // The buffer must hold CARCH_SERIAL_MAX bytes. The length is output only and does not tell this
  // call how much room there is.
  if (serial.size() > CARCH_SERIAL_MAX) return 2;
  if (!serial.empty()) std::memcpy(buffer, serial.data(), serial.size());
  *length = static_cast<uint32_t>(serial.size());
  return 0;
}

QUENBY_API int32_t CArchListArchFile(CArchHandle h, const CArchFileEntry** list, uint32_t* count) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!list || !count) return 2;
  if (int rc = c->reader->List(list, count)) return with_detail(c, 9, rc);
  return 0;
}

QUENBY_API int32_t CArchExtrListFile(CArchHandle h, const CArchFileEntry* entry, const char* directory,
                                     int32_t keep_paths) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!entry_ok(entry) || !text_length_within(directory, 0, CARCH_DIR_MAX)) return 2;
  if (int rc = require_session_key(c)) return rc;
  // "reserved" is 0 in a listing; a caller sets it to N to take the member
  // after N earlier ones of the same name.
  if (int rc = c->reader->ExtractToDirectory(entry->name, directory, keep_paths & 0xFF, entry->reserved))
    return with_detail(c, 10, rc);
  return 0;
}

QUENBY_API int32_t CArchExtrMemFile(CArchHandle h, const CArchFileEntry* entry, uint8_t* buffer) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!entry_ok(entry) || !buffer) return 2;
  if (int rc = require_session_key(c)) return rc;
  // The entry's size states the room in the buffer, so the caller must fill it in truthfully. The
  // member is chosen by name alone; reserved is not used here, unlike in CArchExtrListFile.
  if (int rc = c->reader->ExtractToMemory(entry->name, std::span<uint8_t>(buffer, entry->size)))
    return with_detail(c, 10, rc);
  return 0;
}

QUENBY_API int32_t CArchGetBzLibError(CArchHandle h, int32_t* status) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!status) return 2;
  *status = c->reader->GetBzipStatus();
  return 0;
}

namespace {

// Serves both listings. With verify the signatures are checked, which needs CArchInitCrypt first
// and gives 12 without it; otherwise the signers are only decoded and valid stays 0. On failure
// list and count are left untouched. The signer array ends with an uncounted entry whose name is
// null.
int32_t sign_info(CArchHandle h, const CArchSignerInfo** list, uint32_t* count, bool verify) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!list || !count) return 2;
  if (!c->is_signed()) return 3;
  if (verify && !c->crypt_ready) return 12;
  if (int rc = arch_sign_info(*c, verify)) return rc;
  *list = c->signers.data();
  *count = static_cast<uint32_t>(c->signers.empty() ? 0 : c->signers.size() - 1);
  return 0;
}

}  // namespace

QUENBY_API int32_t CArchGetSignInfo(CArchHandle h, const CArchSignerInfo** list, uint32_t* count) {
  return sign_info(h, list, count, true);
}

QUENBY_API int32_t CArchGetSignInfoEx(CArchHandle h, const CArchSignerInfo** list, uint32_t* count) {
  return sign_info(h, list, count, false);
}

namespace {

bool copy_text(const std::string& text, char* out, size_t room) {
  if (!out) return true;
  // Equal length is refused too, because the terminator needs a byte: room 256 takes at most 255
  // characters. A text that does not fit is refused whole, never cut; a null out means the caller
  // does not want it.
  if (text.size() >= room) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

void put_time(int64_t t, uint32_t* out) {
  if (!out) return;
  // Goes through an unsigned value so that the shift is well defined for times before the epoch.
  // The low half comes first: 2^32 + 5 gives 5 and then 1.
  const auto u = static_cast<uint64_t>(t);
  out[0] = static_cast<uint32_t>(u & 0xFFFFFFFFu);
  out[1] = static_cast<uint32_t>(u >> 32);
}

}  // namespace

// Gets one certificate and returns its parts: kind 2 asks the envelope, kind 3 the signer, and
// kind 7 parses the bytes given in cert. The outputs may be null when not wanted. Each text and
// byte buffer that is passed must have the full size of its CARCH constant.
QUENBY_API int32_t CArchGetCert(CArchHandle h, int32_t kind, const char* name, uint8_t* cert, uint32_t* cert_length,
                                char* subject, char* issuer, uint32_t* not_before, uint32_t* not_after,
                                uint8_t* serial, uint32_t* serial_length, char* tag) {
  CArchContext* c = live(h);
  if (!c || (c->mode != 1 && c->mode != 2)) return 1;
  if (name && !text_length_within(name, 0, CARCH_NAME_MAX)) return 2;
  // An empty name counts as no name, and the engine is then asked with a null party.
  const std::string dn = name && *name ? arch_party_dn(name) : std::string();
  const char* party = dn.empty() ? nullptr : dn.c_str();
  TCertStore store;
  int rc = 0;
  if (kind == 2) {
    if (!c->enveloped()) return 3;
    // An opened archive is decoded here on demand, so no earlier CArchGetEnvelopInfo is needed. An
    // archive being built has nothing to decode yet and gives 3.
    if (c->envelope->State() != 2) {
      if (c->mode != 2) return 3;
      if (int r = arch_decode_envelope(*c)) return r;
    }
    rc = c->envelope->GetCertificate(kStoreModePlain, party, nullptr, 0, &store);
  } else if (kind == 3) {
    if (!c->is_signed()) return 3;
    if (c->signer->State() == 0) {
      if (c->mode != 2) return 3;
      // Decoding without verification is enough to reach the certificate, so this works before
      // CArchInitCrypt.
      if (int r = arch_sign_info(*c, false)) return r;
    }
    rc = c->signer->GetCertificate(kStoreModePlain, party, nullptr, 0, &store);
  } else if (kind == 7) {
    if (!cert || !cert_length || *cert_length == 0 || *cert_length > CARCH_CERT_MAX) return 2;
    rc = store.SetCertificate(kStoreModePlain, cert, static_cast<int>(*cert_length), nullptr, nullptr);
  } else {
    return 2;
  }
  // Store codes go out unchanged as both result and detail, so a result from this export is not
  // necessarily one of the family's codes.
  if (rc != 0) return with_detail(c, rc, rc);
  const CertDetails& d = store.details();
  if (!store.current()) return with_detail(c, kStoreNotFound, kStoreNotFound);
  // For kind 7, cert is the caller's input and is left as it came. For the others the length is
  // reported even when no buffer was given.
  if (kind != 7 && cert) {
    if (store.current_length() > static_cast<int>(CARCH_CERT_MAX)) return with_detail(c, kStoreBadStructure, kStoreBadStructure);
    std::memcpy(cert, store.current(), static_cast<size_t>(store.current_length()));
  }
  if (kind != 7 && cert_length) *cert_length = static_cast<uint32_t>(store.current_length());
  if (serial || serial_length) {
    if (d.serial_length < 0 || d.serial_length > CARCH_SERIAL_MAX)
      return with_detail(c, kStoreBadStructure, kStoreBadStructure);
    if (serial && d.serial_length > 0) std::memcpy(serial, d.serial, static_cast<size_t>(d.serial_length));
    if (serial_length) *serial_length = static_cast<uint32_t>(d.serial_length);
  }
  // By this point the certificate and serial have been copied, and the texts are copied in turn,
  // so a name that is too long leaves the earlier outputs filled. The caller must ignore all of
  // them unless the result is 0.
  if (!copy_text(d.subject, subject, CARCH_CERT_NAME_MAX) || !copy_text(d.issuer, issuer, CARCH_CERT_NAME_MAX) ||
      !copy_text(d.key_algorithm ? d.key_algorithm : "", tag, CARCH_OID_MAX))
    return with_detail(c, kStoreNameTooLong, kStoreNameTooLong);
  put_time(d.not_before, not_before);
  put_time(d.not_after, not_after);
  return 0;
}

// Adds the owner's signature to an archive opened for reading. Earlier signers stay valid and the
// reference does not change: after bob signs alice's archive, both are listed as valid.
QUENBY_API int32_t CArchAddSign(CArchHandle h) {
  CArchContext* c = live_in(h, 2);
  if (!c) return 1;
  if (!c->is_signed()) return 3;
  if (!c->crypt_ready) return 13;
  return arch_add_sign(*c);
}

QUENBY_API uint32_t CArchLastError(CArchHandle h) {
  // Does not go through live, which would clear the very code being asked for. Null or an unknown
  // handle gives the library-wide value, where failures of create, open and close are found.
  if (!h || !archive_handles().Contains(h)) return archive_library_ext_error();
  auto* c = static_cast<const CArchContext*>(h);
  return c->mode == 1 || c->mode == 2 ? c->detail : 0;
}

QUENBY_API int32_t CArchGetErrorString(int32_t code, uint32_t detail, char* buffer, uint32_t size, int32_t english) {
  const bool en = english != 0;
  // The tables are indexed only when known is true; any other code, negative ones included, gets
  // the general text.
  const bool known = code >= 0 && code <= 18;
  const char* text = known ? (en ? kFamilyEnglish : kFamilyRussian)[code] : (en ? "Unknown error" : "Неизвестная ошибка");
  return copy_error_text(family_error_text(text, known, code, detail, en), buffer, size);
}

/*
 * Carries data between the provider session, the envelope and signature engines and the archive's
 * reader or writer, on one handle's context. For a new archive arch_init_crypt comes first; the
 * recipient calls then lead to build_envelope, which wraps the session key for each row and sets
 * block 2, and arch_sign_at_close signs the archive digest and sets block 3. For an opened archive
 * the same blocks are read back to recover the session key, list the signers or add a signature.
 * The steps share the context's own DN, recipient table and ready flags.
 */
#include "archive/archive_crypto.h"

#include <cstring>

#include "core/dn_text.h"
#include "core/ext_error_code.h"
#include "ldap/cert_store.h"

namespace quenby {

namespace {

using Bytes = std::vector<uint8_t>;

// Rooms of the provider calls of these steps.
constexpr uint32_t kEnvelopeCertificateRoom = 8192;
// The room also decides which certificates count as kept. One of 5000 bytes is used by
// arch_set_recipients, which allows 8192, but counts as absent in arch_add_recipient, which allows
// 4096 and then goes by the key identifier.
constexpr uint32_t kRecipientCertificateRoom = 4096;
constexpr uint32_t kSignatureCertificateRoom = 4096;
constexpr uint32_t kKeyIdRoom = 64;
constexpr uint32_t kSignatureRoom = 16384;
constexpr int kExchangeKey = 0;
constexpr int kSignatureKey = 1;

// Lets a step record the callee's code and give its result in one return statement. The refusals
// that return 2 directly skip it and leave the earlier detail in place.
int fail(CArchContext& c, int result, int detail) {
  c.detail = static_cast<uint32_t>(detail);
  return result;
}

// The short DN text of a name. A name given as a DN text keeps its blanks
// and letter case, because the certificate cache compares names as they
// stand in the certificates; other names go through address_to_dn.
std::string short_dn(const char* name) {
  // Null is tested first because strchr and strlen may not be given it. A text of 512 bytes goes
  // to address_to_dn even when it holds an equals sign.
  if (name && std::strchr(name, '=') && std::strlen(name) <= 511) return dn_short_form(name);
  return address_to_dn(name ? name : "");
}

// Tighter than the limit arch_init_crypt puts on the own name: 260 bytes pass here and 261 do not,
// while an own DN may have 4096.
bool engine_dn_ok(const std::string& dn) { return !dn.empty() && dn.size() <= kEngineDnMax; }

// The certificate kept with one of the container's keys; empty when there
// is none (or it does not fit the room).
Bytes kept_certificate(TSCSP& session, int which, uint32_t room) {
  Bytes cert(room);
  uint32_t len = room;
  if (session.GetCertificate(which, cert.data(), &len) != 0 || len == 0 || len > room) return {};
  cert.resize(len);
  return cert;
}

// Hands the engine the names (own DN first) and the own exchange
// certificate: from the key container, else found in the directory by the
// key's identifier and then stored with the key.
int own_certificate(CArchContext& c, const std::vector<std::string>& names, uint32_t room) {
  std::vector<const char*> pointers;
  for (const std::string& n : names) pointers.push_back(n.c_str());
  const int count = static_cast<int>(pointers.size());
  const Bytes cert = kept_certificate(*c.session, kExchangeKey, room);
  int r = 0;
  if (!cert.empty()) {
    r = c.envelope->SetRecipients(0, pointers.data(), count, cert.data(), static_cast<int>(cert.size()));
  } else {
    uint8_t id[kKeyIdRoom];
    uint32_t id_len = sizeof id;
    if (int k = c.session->GetKeyId(kExchangeKey, id, &id_len)) return fail(c, 14, k);
    r = c.envelope->SetRecipients(1, pointers.data(), count, id, static_cast<int>(id_len));
    // Recipient 0 is the own entry because the own DN leads the names. Its certificate is stored
    // so that a later call can take the first branch; a failed store does not stop this step.
    if (r == 0 && c.envelope->RecipientCount() > 0 && !c.envelope->Recipient(0).certificate.empty())
      c.session->SetCertificate(kExchangeKey, c.envelope->Recipient(0).certificate.data());
  }
  if (r != 0) return fail(c, 14, r);
  return 0;
}

// The envelope block from the recipient table; the table is emptied when
// it cannot be built.
int build_envelope(CArchContext& c) {
  auto failed = [&](int result, int detail) {
    c.recipients.clear();
    return fail(c, result, detail);
  };
  for (ArchRecipient& row : c.recipients) {
    const uint8_t* key = nullptr;
    int length = 0;
    if (int r = c.envelope->FindRecipient(row.dn.c_str(), &key, &length)) return failed(14, r);
    if (!key || length < 1 || static_cast<size_t>(length) > kKeyDataMax) return failed(14, kStoreArgument);
    row.key_data.assign(key, key + length);
  }
  const size_t n = c.recipients.size();
  // The arrays run parallel: index i in each belongs to row i. An out_lens entry goes in as the
  // output's capacity and comes back as the wrapped key's length. The outs pointers hold because
  // wrapped is not resized after they are taken.
  std::vector<const uint8_t*> blobs(n);
  std::vector<uint32_t> blob_lens(n), out_lens(n, kCspBlobBufferSize);
  std::vector<Bytes> wrapped(n, Bytes(kCspBlobBufferSize));
  std::vector<uint8_t*> outs(n);
  for (size_t i = 0; i < n; ++i) {
    blobs[i] = c.recipients[i].key_data.data();
    blob_lens[i] = static_cast<uint32_t>(c.recipients[i].key_data.size());
    outs[i] = wrapped[i].data();
  }
  if (int r = c.session->WrapSessionKey(blobs.data(), blob_lens.data(), static_cast<uint32_t>(n), outs.data(),
                                        out_lens.data()))
    return failed(5, r);
  std::vector<const uint8_t*> keys(n);
  std::vector<int> key_lens(n);
  for (size_t i = 0; i < n; ++i) {
    if (out_lens[i] == 0 || out_lens[i] > kKeyDataMax) return failed(5, kCspExportKey);
    c.recipients[i].wrapped.assign(wrapped[i].begin(), wrapped[i].begin() + out_lens[i]);
    keys[i] = c.recipients[i].wrapped.data();
    key_lens[i] = static_cast<int>(out_lens[i]);
  }
  if (int r = c.envelope->Encode(keys.data(), key_lens.data(), static_cast<int>(n))) return failed(12, r);
  const int size = c.envelope->GetEncodedSize();
  // A size of zero gives result 12 with detail 0. A negative size is replaced by kExtCmsNotLoaded,
  // so the negative number itself never reaches the detail.
  if (size <= 0) return failed(12, size < 0 ? static_cast<int>(kExtCmsNotLoaded) : size);
  Bytes block(static_cast<size_t>(size));
  const int encoded = c.envelope->GetEncoded(block.data());
  if (encoded < 0) return failed(12, kExtCmsNotLoaded);
  if (int r = c.writer->SetBlock(2, block.data(), static_cast<uint32_t>(block.size()))) return failed(12, r);
  c.envelope_written = true;
  return 0;
}

// The length is asked first because the buffer must have its size before ReadBlock fills it. An
// empty block gives 12 with detail 0, while a reader failure leaves the reader's code.
int read_signature_block(CArchContext& c, Bytes& block) {
  uint32_t length = 0;
  if (int r = c.reader->BlockLength(3, &length)) return fail(c, 12, r);
  if (length == 0) return fail(c, 12, 0);
  block.assign(length, 0);
  if (int r = c.reader->ReadBlock(3, block)) return fail(c, 12, r);
  return 0;
}

// Every signer's message digest must be the archive digest.
bool digests_match(const CmsSignInfo& info, const uint8_t* digest, uint32_t digest_len) {
  // With no signers the loop does not run and the answer is true, so callers refuse a count below
  // 1 first. Lengths are compared before bytes: 20 against 32 fails without memcmp, and a negative
  // length turns into an unsigned number too large to match.
  for (int i = 0; i < info.signer_count; ++i) {
    const CmsSignerEntry* e = info.signers[i];
    if (!e || !e->message_digest || static_cast<uint32_t>(e->message_digest_length) != digest_len ||
        std::memcmp(e->message_digest, digest, digest_len) != 0)
      return false;
  }
  return true;
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

void list_signers(CArchContext& c, const CmsSignInfo& info, bool verify) {
  c.signers.assign(static_cast<size_t>(info.signer_count) + 1, CArchSignerInfo{});
  for (int i = 0; i < info.signer_count; ++i) {
    const CmsSignerEntry& e = *info.signers[i];
    CArchSignerInfo& s = c.signers[static_cast<size_t>(i)];
    s.name = text_or_empty(e.signer_name);
    s.signing_time = static_cast<uint32_t>(e.signing_time);
    s.signing_time_text = text_or_empty(e.signing_time_text);
    s.digest_algorithm = text_or_empty(e.digest_algorithm);
    s.signature_algorithm = text_or_empty(e.signature_algorithm);
    // Stays 0 when the check fails, but also when verify is false or the key, the attributes or
    // the signature is missing. The signature covers the signed attributes, not the archive
    // itself; digests_match is what compares the signers' digests with the archive.
    s.valid = 0;
    if (verify && e.public_key && e.signed_attributes && e.signature)
      s.valid = c.session->VerifyData(e.signed_attributes, static_cast<uint32_t>(e.signed_attributes_length),
                                      e.signature, static_cast<uint32_t>(e.signature_length), e.public_key,
                                      static_cast<uint32_t>(e.public_key_length)) == 0
                    ? 1
                    : 0;
  }
}

int archive_digest(CArchContext& c, uint8_t* digest, uint32_t* digest_len) {
  *digest_len = kCspHashValueSize;
  if (int r = c.reader->HashMembers(digest, digest_len)) return fail(c, 11, r);
  return 0;
}

// The signed bytes and the signature of the own signature key over them,
// then the encoded SignedData. `for_dn`: the new signature names the own DN
// (a new archive); otherwise the certificate names the signer.
int sign_digest(CArchContext& c, const uint8_t* digest, uint32_t digest_len, bool for_dn, Bytes& encoded,
                int& step) {
  const Bytes cert = kept_certificate(*c.session, kSignatureKey, kSignatureCertificateRoom);
  const uint8_t* tbs = nullptr;
  int tbs_len = 0;
  const int dlen = static_cast<int>(digest_len);
  if (!cert.empty()) {
    const int r = for_dn ? c.signer->BeginSignForDn(c.own_dn.c_str(), cert.data(), static_cast<int>(cert.size()),
                                                    digest, dlen, &tbs, &tbs_len)
                         : c.signer->BeginSignWithCertificate(cert.data(), static_cast<int>(cert.size()), digest,
                                                              dlen, &tbs, &tbs_len);
    if (r != 0) {
      // For a new archive the engine's code becomes the result as well as the detail; for an added
      // signature the result is 12. On each failure step equals the returned value.
      step = for_dn ? r : 12;
      return fail(c, step, r);
    }
  } else {
    uint8_t id[kKeyIdRoom];
    uint32_t id_len = sizeof id;
    if (int k = c.session->GetKeyId(kSignatureKey, id, &id_len)) return fail(c, step = 12, k);
    if (int r = c.signer->BeginSign(c.own_dn.c_str(), id, static_cast<int>(id_len), digest, dlen, &tbs, &tbs_len))
      return fail(c, step = 12, r);
    if (c.signer->Store().current()) c.session->SetCertificate(kSignatureKey, c.signer->Store().current());
  }
  if (!tbs || tbs_len < 1) return fail(c, step = 12, kExtCmsGetSignedAttrs);
  // The engine gave only a pointer, so the bytes are copied before it is called again. SignData
  // and FinishSign both take this copy, since the signature must match the attributes it is stored
  // with.
  const Bytes attributes(tbs, tbs + tbs_len);
  Bytes signature(kSignatureRoom);
  uint32_t signature_len = kSignatureRoom;
  if (int r = c.session->SignData(attributes.data(), static_cast<uint32_t>(attributes.size()), signature.data(),
                                  &signature_len))
    return fail(c, step = for_dn ? 13 : 12, r);
  if (int r = c.signer->FinishSign(attributes.data(), static_cast<int>(attributes.size()), signature.data(),
                                   static_cast<int>(signature_len)))
    return fail(c, step = 12, r);
  const int size = c.signer->GetEncodedSize();
  if (size <= 0) return fail(c, step = 12, kExtCmsNotLoaded);
  encoded.assign(static_cast<size_t>(size), 0);
  if (c.signer->GetEncoded(encoded.data()) < 0) return fail(c, step = 12, kExtCmsNotLoaded);
  return 0;
}

}  // namespace

std::string arch_party_dn(const char* name) { return short_dn(name); }

int arch_init_crypt(CArchContext& c, const char* container, const char* own_name) {
  const std::string dn = short_dn(own_name);
  if (dn.empty() || dn.size() > kOwnDnMax) return 2;
  // The blobs are asked for only as the flags require. A signed archive without an envelope has an
  // empty exchange buffer and passes null in its place. Both blobs are dropped when the call ends.
  std::vector<uint8_t> exchange(c.enveloped() ? kCspBlobBufferSize : 0);
  std::vector<uint8_t> signature(c.is_signed() ? kCspBlobBufferSize : 0);
  uint32_t exchange_len = static_cast<uint32_t>(exchange.size());
  uint32_t signature_len = static_cast<uint32_t>(signature.size());
  // Cleared before the container is opened, so a failed second call leaves the handle not ready
  // even if the first one succeeded. The own DN changes only on success.
  c.crypt_ready = false;
  const int rc = c.session->OpenForOwner(container, own_name, c.enveloped() ? exchange.data() : nullptr,
                                         c.enveloped() ? &exchange_len : nullptr,
                                         c.is_signed() ? signature.data() : nullptr,
                                         c.is_signed() ? &signature_len : nullptr, true, true);
  if (rc != 0) return fail(c, 13, rc);
  c.own_dn = dn;
  c.crypt_ready = true;
  // A new session key: one imported before belongs to the old one.
  c.imported_wrapped.clear();
  return 0;
}

int arch_set_recipients(CArchContext& c, const char* const* names, int count) {
  // The new rows are built aside, so a refused name leaves the handle's old table and envelope as
  // they were. The own DN leads engine_names but gets no row of its own here.
  std::vector<ArchRecipient> rows(static_cast<size_t>(count));
  std::vector<std::string> engine_names{c.own_dn};
  for (int i = 0; i < count; ++i) {
    rows[static_cast<size_t>(i)].dn = short_dn(names[i]);
    if (!engine_dn_ok(rows[static_cast<size_t>(i)].dn)) return 2;
    engine_names.push_back(rows[static_cast<size_t>(i)].dn);
  }
  if (!engine_dn_ok(c.own_dn)) {
    // A ready handle comes here only with an own DN above 260 bytes, which arch_init_crypt accepts
    // up to 4096. That is an argument error and leaves the table alone, unlike the case below.
    if (c.crypt_ready) return 2;
    // No key container: the own certificate cannot be had.
    c.recipients.clear();
    c.envelope_written = false;
    c.envelope->Reset();
    return fail(c, 14, kCspNoContext);
  }
  c.recipients = std::move(rows);
  c.envelope_written = false;
  c.envelope->Reset();
  if (int r = own_certificate(c, engine_names, kEnvelopeCertificateRoom)) {
    c.recipients.clear();
    return r;
  }
  return build_envelope(c);
}

int arch_add_recipient(CArchContext& c, const char* name) {
  if (!name) {
    c.recipients.clear();
    c.envelope->Reset();
    return 0;
  }
  ArchRecipient row;
  row.dn = short_dn(name);
  if (!engine_dn_ok(row.dn)) return 2;
  if (c.recipients.empty()) {
    if (!engine_dn_ok(c.own_dn)) return c.crypt_ready ? 2 : fail(c, 14, kCspNoContext);
    // The list starts with the own name, so the sender can always open her
    // own package (callers leave the own name out of their lists).
    ArchRecipient own;
    own.dn = c.own_dn;
    c.recipients.push_back(own);
    // The own DN stands twice: once as the leading own name, once as the first recipient. With own
    // name A and new name B the engine gets A, A, B and the table holds A, B. With new name A it
    // gets A, A and the table holds A once, so the own name is not doubled there.
    std::vector<std::string> names{c.own_dn, c.own_dn};
    if (dn_compare_parts(c.own_dn.c_str(), row.dn.c_str()) != 0) {
      c.recipients.push_back(row);
      names.push_back(row.dn);
    }
    if (int r = own_certificate(c, names, kRecipientCertificateRoom)) {
      c.recipients.clear();
      c.envelope->Reset();
      return r;
    }
    return 0;
  }
  // The engine is asked first and the row is added only when it accepts the name, so a refused
  // name leaves the table unchanged and the two stay in the same order.
  if (int r = c.envelope->AddRecipient(row.dn.c_str())) return fail(c, 14, r);
  c.recipients.push_back(std::move(row));
  return 0;
}

int arch_end_recipient(CArchContext& c) {
  if (c.recipients.empty() || c.envelope_written) return 2;
  return build_envelope(c);
}

int arch_sign_at_close(CArchContext& c) {
  // Without a key container there is no archive digest to sign.
  if (!c.crypt_ready) return fail(c, 11, kCspNoContext);
  uint8_t digest[kCspHashValueSize];
  uint32_t digest_len = sizeof digest;
  if (int r = c.session->GetHashValue(false, digest, &digest_len)) return fail(c, 11, r);
  // The engine gets no content because the archive's bytes do not go into the signature block;
  // sign_digest hands it their digest instead.
  if (int r = c.signer->SetContent(nullptr, 0)) return fail(c, 12, r);
  Bytes block;
  int step = 0;
  if (sign_digest(c, digest, digest_len, true, block, step) != 0) return step;
  if (int r = c.writer->SetBlock(3, block.data(), static_cast<uint32_t>(block.size()))) return fail(c, 12, r);
  return 0;
}

int arch_decode_envelope(CArchContext& c) {
  uint32_t length = 0;
  if (int r = c.reader->BlockLength(2, &length)) return fail(c, 12, r);
  if (length == 0) return fail(c, 12, kExtCmsNotLoaded);
  Bytes block(length);
  if (int r = c.reader->ReadBlock(2, block)) return fail(c, 12, r);
  // The state of the old record is dropped before Decode, since decoded and recipient_names point
  // into the engine's memory. A failure from here on leaves the handle without an envelope, not
  // with a half-read one; an earlier failure keeps the old one.
  c.envelope_decoded = false;
  c.decoded = nullptr;
  c.recipient_names.clear();
  c.recipients.clear();
  c.recipients_from_envelope = false;
  CmsEnvelopInfo* info = nullptr;
  if (int r = c.envelope->Decode(block.data(), static_cast<int>(block.size()), &info)) return fail(c, 12, r);
  if (!info) return fail(c, 12, kExtCmsNotLoaded);
  const char* sender = text_or_empty(info->sender_name);
  if (std::strlen(sender) > kOwnDnMax) return fail(c, 12, kExtCmsNoAuthorAttr);
  std::vector<ArchRecipient> rows(static_cast<size_t>(info->recipient_count));
  for (int i = 0; i < info->recipient_count; ++i) {
    const CmsRecipientEntry& e = info->recipients[i];
    // A negative key length becomes a huge unsigned number and so fails the upper limit without a
    // test of its own. The serial has both tests, as its length is used for the copy below.
    if (e.serial_length < 0 || static_cast<size_t>(e.serial_length) > kSerialMax ||
        static_cast<size_t>(e.encrypted_key_length) > kKeyDataMax)
      return fail(c, 12, kExtCmsRecipientSerial);
    rows[static_cast<size_t>(i)].dn = text_or_empty(e.subject_name);
    rows[static_cast<size_t>(i)].serial.assign(e.serial, e.serial + e.serial_length);
  }
  c.sender_dn = sender;
  c.recipients = std::move(rows);
  c.recipients_from_envelope = true;
  for (int i = 0; i < info->recipient_count; ++i) c.recipient_names.push_back(text_or_empty(info->recipients[i].subject_name));
  c.recipient_names.push_back(nullptr);
  c.decoded = info;
  c.envelope_decoded = true;
  return 0;
}

int arch_recover_session_key(CArchContext& c) {
  if (!c.crypt_ready) return fail(c, 13, 0);
  if (!c.envelope_decoded) {
    if (int r = arch_decode_envelope(c)) return fail(c, r, r);
  }
  // A kept wrapped key means the session already holds the archive's session key, so a repeated
  // call ends here. It is filled only after a successful import, so a failed attempt can be
  // repeated.
  if (!c.imported_wrapped.empty()) return 0;
  uint8_t id[kKeyIdRoom];
  uint32_t id_len = sizeof id;
  if (int k = c.session->GetKeyId(kExchangeKey, id, &id_len)) return fail(c, 14, k);
  const CmsEnvelopInfo& info = *c.decoded;
  const CmsRecipientEntry* own = nullptr;
  for (int i = 0; i < info.recipient_count && !own; ++i)
    if (info.recipients[i].subject_name && dn_compare_parts(info.recipients[i].subject_name, c.own_dn.c_str()) == 0)
      own = &info.recipients[i];
  if (!own) return fail(c, 12, kExtCmsRecipient);
  if (!own->encrypted_key || own->encrypted_key_length < 1) return fail(c, 12, kExtCmsRecipientKey);
  // The entry may be meant for another key than the container's current one. Lengths are compared
  // first so that memcmp does not read past a shorter serial; any difference makes the session
  // select the exchange key by the entry's serial.
  if (static_cast<uint32_t>(own->serial_length) != id_len ||
      std::memcmp(own->serial, id, id_len) != 0) {
    if (int r = c.session->SelectExchangeKey(own->serial, static_cast<uint32_t>(own->serial_length)))
      return fail(c, 12, r);
  }
  uint8_t sender_key[kSenderKeyMax];
  int sender_len = sizeof sender_key;
  const int mode = static_cast<int>(c.lookup_option);
  // The sender's key is searched by name and serial when the envelope gives an originator serial,
  // else by name alone. sender_len goes in as the room of 2048 bytes and comes back as the length
  // for the import.
  const int r = info.originator_serial && info.originator_serial_length > 0
                    ? c.envelope->FindPublicKey(mode, c.sender_dn.c_str(), info.originator_serial,
                                                info.originator_serial_length, sender_key, &sender_len)
                    : c.envelope->LookupRecipientKey(mode, c.sender_dn.c_str(), sender_key, &sender_len);
  if (r != 0) return fail(c, 14, r);
  if (int k = c.session->ImportSessionKey(own->encrypted_key, static_cast<uint32_t>(own->encrypted_key_length),
                                          sender_key, static_cast<uint32_t>(sender_len)))
    return fail(c, 12, k);
  c.imported_wrapped.assign(own->encrypted_key, own->encrypted_key + own->encrypted_key_length);
  return 0;
}

int arch_sign_info(CArchContext& c, bool verify) {
  uint8_t digest[kCspHashValueSize];
  uint32_t digest_len = 0;
  // Only a check needs the archive digest. A plain listing does not hash the members, and
  // digest_len stays 0 without being read.
  if (verify) {
    if (int r = archive_digest(c, digest, &digest_len)) return r;
  }
  Bytes block;
  if (int r = read_signature_block(c, block)) return r;
  if (!verify) c.signer->SetCodecFlags(1);
  CmsSignInfo* info = nullptr;
  c.signers.clear();
  if (int r = c.signer->Verify(verify ? kVerifyAllSigners : kVerifyNoSigner, block.data(),
                               static_cast<int>(block.size()), &info))
    return fail(c, 12, r);
  if (!info || info->signer_count < 1) return fail(c, 12, kExtChkSignerCount);
  if (verify && !digests_match(*info, digest, digest_len)) return fail(c, 11, kExtBadMsgHash);
  // A signer whose signature fails here does not change the result. The call still gives 0, and
  // the caller has to look at valid in each entry.
  list_signers(c, *info, verify);
  return 0;
}

int arch_add_sign(CArchContext& c) {
  uint8_t digest[kCspHashValueSize];
  uint32_t digest_len = 0;
  if (int r = archive_digest(c, digest, &digest_len)) return r;
  Bytes block;
  if (int r = read_signature_block(c, block)) return r;
  CmsSignInfo* info = nullptr;
  // The signer list of the handle points into the record replaced now.
  c.signers.clear();
  if (int r = c.signer->Verify(kVerifyNoSigner, block.data(), static_cast<int>(block.size()), &info))
    return fail(c, 12, r);
  if (!info || info->signer_count < 1) return fail(c, 12, kExtChkSignerCount);
  // The present signers must match the archive as it is now; otherwise a new signature would join
  // a record made for other content.
  if (!digests_match(*info, digest, digest_len)) return fail(c, 11, kExtBadMsgHash);
  Bytes encoded;
  int step = 0;
  // With for_dn false each failure in sign_digest gives 12, so the constant equals step here.
  if (sign_digest(c, digest, digest_len, false, encoded, step) != 0) return 12;
  if (int r = c.reader->ReplaceSignature(encoded.data(), static_cast<uint32_t>(encoded.size()))) return fail(c, 12, r);
  return 0;
}

void arch_apply_store_settings(CArchContext& c) {
  // A generic lambda serves both engines, which are different types with the same setters. An
  // empty text or a zero is not passed on, so the engine keeps the value it had.
  auto apply = [&](auto& engine) {
    if (!c.store_url.empty()) engine.SetStoreUrl(c.store_url.c_str());
    if (c.store_lifetime) engine.SetStoreLifetime(c.store_lifetime);
    if (!c.store_proxy.empty()) engine.SetStoreProxy(c.store_proxy.c_str());
    if (c.store_timeout) engine.Store().SetTimeout(static_cast<int>(c.store_timeout));
  };
  if (c.envelope) apply(*c.envelope);
  if (c.signer) apply(*c.signer);
}

}  // namespace quenby

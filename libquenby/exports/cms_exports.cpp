// The CMS signature exports: detached signatures over the caller's data
// parts, an added signer, the check of one signer, and the decoding of a
// SignedData (given, or the signature block of an opened archive). Every
// call builds its own provider session and signer engine.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/archive_context.h"
#include "core/base64.h"
#include "engines/cms_codec.h"
#include "engines/signer.h"
#include "exports/handle_list.h"
#include "provider/tscsp.h"
#include "quenby.h"
#include "core/unload_list.h"

using namespace quenby;

namespace {

constexpr int kBadArguments = 2;
constexpr int kUnusable = 12;
constexpr int kNoSuchSigner = -10;
constexpr int kBadData = 23;
constexpr int kNotSignedInfo = 21;
constexpr uint32_t kCertificateBufferSize = 4096;
constexpr uint32_t kKeyIdSize = 64;
// Also the longest digest accepted from a decoded signer.
constexpr int kDigestMax = 128;

using Bytes = std::vector<uint8_t>;

// Keeps the codec that produced a CmsSignInfo alive until FreeCMSSignedInfo is called.
struct SignedInfoRecord {
  uint32_t magic = 0;
  std::unique_ptr<TCmsCodec> codec;
};

// Results of CMSSignedInfo that are still live.
THandleList& signed_info_handles() {
  static THandleList* list = freed_at_unload(new THandleList());
  return *list;
}

// The size has to match exactly, so a caller with another structure layout is refused before any
// other field is read.
bool params_ok(const CmsSignParams* p) { return p && p->size == static_cast<int32_t>(sizeof(CmsSignParams)); }

// Empty parts are refused as well: lengths of 5 and 0 fail as a whole.
bool parts_ok(int32_t count, const uint8_t* const* parts, const int32_t* lengths) {
  if (count <= 0 || !parts || !lengths) return false;
  for (int32_t i = 0; i < count; ++i)
    if (!parts[i] || lengths[i] <= 0) return false;
  return true;
}

// The DER of a SignedData given as DER or Base64; false for another form or
// text that does not decode.
bool input_der(const uint8_t* data, int32_t length, Bytes& der) {
  if (!data || length <= 0) return false;
  // DER of a SignedData starts with the SEQUENCE tag 0x30. In Base64 the first six bits of that
  // byte, 001100, are 12, which is written "M"; hence the test on the letter below.
  if (data[0] == 0x30) {
    der.assign(data, data + length);
    return true;
  }
  if (data[0] != 'M') return false;
  // Sized from the text length before decoding, then cut to the count actually decoded.
  der.assign(base64_bytes_size(static_cast<size_t>(length)), 0);
  size_t count = 0;
  if (base64_decode(reinterpret_cast<const char*>(data), static_cast<size_t>(length), der.data(), &count) != 0 ||
      count == 0 || count > static_cast<size_t>(INT32_MAX))
    return false;
  der.resize(count);
  return true;
}

// A library blob: the bytes and a zero byte after them.
uint8_t* new_blob(const uint8_t* bytes, size_t n) {
  auto* blob = static_cast<uint8_t*>(std::malloc(n + 1));
  if (!blob) return nullptr;
  std::memcpy(blob, bytes, n);
  blob[n] = 0;
  return blob;
}

// The lifetime is set even when no directory address is given.
void configure_store(TSigner& signer, const CmsSignParams* p) {
  if (p->directory_url && *p->directory_url) signer.SetStoreUrl(p->directory_url);
  signer.SetStoreLifetime(p->directory_lifetime);
}

// Signs `digest` with the container's signature key into the signer's
// SignedData (new or decoded) and hands out the encoding. The session is
// opened with a hash object by the caller.
int sign_and_encode(std::unique_ptr<TSCSP> session, TSigner& signer, const CmsSignParams* p, const uint8_t* digest,
                    uint32_t digest_length, uint8_t** out, int32_t* out_length) {
  Bytes certificate(kCertificateBufferSize);
  uint32_t certificate_length = kCertificateBufferSize;
  // Any failure to read a kept certificate counts as having none and leads to the look-up by key
  // id, not to an error.
  const bool kept = session->GetCertificate(1, certificate.data(), &certificate_length) == 0 && certificate_length > 0;

  const uint8_t* to_sign = nullptr;
  int to_sign_length = 0;
  if (kept) {
    if (int rc = signer.BeginSignWithCertificate(certificate.data(), static_cast<int>(certificate_length), digest,
                                                 static_cast<int>(digest_length), &to_sign, &to_sign_length))
      return rc;
  } else {
    // Without a kept certificate, the signer is looked up by its name and the id of the
    // container's key. The store is configured first because this path may need the directory.
    uint8_t key_id[kKeyIdSize];
    uint32_t key_id_length = kKeyIdSize;
    if (int rc = session->GetKeyId(1, key_id, &key_id_length)) return rc;
    configure_store(signer, p);
    if (int rc = signer.BeginSign(p->signer_dn, key_id, static_cast<int>(key_id_length), digest,
                                  static_cast<int>(digest_length), &to_sign, &to_sign_length))
      return rc;
    // Kept with the key, so that the next call needs no directory.
    if (!signer.Certificate().empty()) session->SetCertificate(1, signer.Certificate().data());
  }
  // The engine's buffer changes with FinishSign: sign a copy.
  const Bytes attributes(to_sign, to_sign + to_sign_length);
  uint8_t signature[kCspSignatureBufferSize];
  uint32_t signature_length = kCspSignatureBufferSize;
  // The code is held back so that the session is released on success and failure alike; the key is
  // not needed after this point.
  const int signed_rc =
      session->SignData(attributes.data(), static_cast<uint32_t>(attributes.size()), signature, &signature_length);
  session.reset();
  if (signed_rc) return signed_rc;
  if (int rc = signer.FinishSign(attributes.data(), static_cast<int>(attributes.size()), signature,
                                 static_cast<int>(signature_length)))
    return rc;

  // The encoding is fetched in two steps, first its size and then the bytes into a buffer of that
  // size.
  const int size = signer.GetEncodedSize();
  if (size <= 0) return kUnusable;
  Bytes der(static_cast<size_t>(size));
  if (int rc = signer.GetEncoded(der.data())) return rc;

  uint8_t* blob = nullptr;
  size_t blob_length = 0;
  // Form 1 gives Base64 text; any other value gives DER. In both cases `blob_length` leaves out
  // the added zero byte.
  if (p->output_form == 1) {
    std::vector<char> text(base64_text_size(der.size()));
    base64_encode(der.data(), der.size(), text.data(), &blob_length);
    blob = new_blob(reinterpret_cast<const uint8_t*>(text.data()), blob_length);
  } else {
    blob_length = der.size();
    blob = new_blob(der.data(), blob_length);
  }
  // The length is handed out as int32_t, so a larger result is dropped. The caller's outputs are
  // written only after this check and stay untouched on failure.
  if (!blob || blob_length > static_cast<size_t>(INT32_MAX)) {
    std::free(blob);
    return kUnusable;
  }
  *out = blob;
  *out_length = static_cast<int32_t>(blob_length);
  return 0;
}

// A container session with a started digest.
int open_signing_session(const CmsSignParams* p, std::unique_ptr<TSCSP>& session) {
  // The last argument starts the digest together with the session; CMSMessageVerifySign passes
  // false there and calls StartHash itself.
  session = std::make_unique<TSCSP>();
  return session->Open(p->container, nullptr, nullptr, nullptr, nullptr, false, true);
}

// Content that is present but empty does not count as detached, because the pointer has to be null
// too.
bool detached(const CmsSignInfo* info) { return !info->content && info->content_length == 0; }

// With no data and length 0, `*handle` is read as an opened archive. On success it is overwritten
// with the new result, so the caller has to keep its own copy of the archive handle to close it.
int decode_signed(void** handle, const uint8_t* data, int32_t length, CmsSignInfo** info) {
  Bytes der;
  // If only one of data and length is given, the call fails and does not fall back to the archive.
  if (data || length) {
    if (!data || length <= 0) return kBadData;
    if (data[0] == 'M') {
      if (!input_der(data, length, der)) return kBadData;
    } else {
      // Other first bytes are passed on for the decoder to judge, whereas input_der turns them
      // away itself.
      der.assign(data, data + length);
    }
  } else {
    void* h = *handle;
    // The registry is asked before the cast, so a pointer that is no longer listed is never
    // dereferenced.
    if (!h || !archive_handles().Contains(h)) return 1;
    auto* c = static_cast<CArchContext*>(h);
    if (c->magic != kCArchMagic) return 1;
    // Cleared first, so that a detail left by an earlier call is not taken for this one's; reader
    // failures below set it again.
    c->detail = 0;
    if (c->mode != 2 || !c->reader || !c->is_signed()) return 3;
    uint32_t block_length = 0;
    if (int rc = c->reader->BlockLength(3, &block_length)) {
      c->detail = static_cast<uint32_t>(rc);
      return kUnusable;
    }
    // The decoder takes an int length, so a block above INT32_MAX cannot be passed on.
    if (block_length == 0 || block_length > static_cast<uint32_t>(INT32_MAX)) return kUnusable;
    der.assign(block_length, 0);
    if (int rc = c->reader->ReadBlock(3, der)) {
      c->detail = static_cast<uint32_t>(rc);
      return kUnusable;
    }
  }
  // Until `release` below, every early return frees the record and its codec.
  auto record = std::make_unique<SignedInfoRecord>();
  record->codec = std::make_unique<TCmsCodec>();
  CmsSignInfo* decoded = nullptr;
  if (int rc = record->codec->DecodeSigned(der.data(), static_cast<int>(der.size()), &decoded)) return rc;
  record->magic = kSignedInfoMagic;
  // The result is registered before it is handed out, because FreeCMSSignedInfo accepts only
  // registered handles.
  if (signed_info_handles().Add(record.get()) != THandleList::kAdded) return kBadData;
  *info = decoded;
  *handle = record.release();
  return 0;
}

}  // namespace

QUENBY_API int32_t CMSMessageSign(const CmsSignParams* params, int32_t count, const uint8_t* const* parts,
                                  const int32_t* lengths, uint8_t** out, int32_t* out_length) {
  if (!params_ok(params) || !parts_ok(count, parts, lengths) || !out || !out_length) return kBadArguments;
  std::unique_ptr<TSCSP> session;
  if (int rc = open_signing_session(params, session)) return rc;
  // The parts feed one running digest in the given order, so only their concatenation counts: "ab"
  // and "c" give the same digest as "abc".
  for (int32_t i = 0; i < count; ++i)
    if (int rc = session->HashData(false, parts[i], static_cast<uint32_t>(lengths[i]))) return rc;
  uint8_t digest[kDigestMax];
  uint32_t digest_length = kDigestMax;
  if (int rc = session->GetHashValue(false, digest, &digest_length)) return rc;

  TSigner signer;
  // Null content makes the signature detached, the form that adding and checking a signer require.
  if (int rc = signer.SetContent(nullptr, 0)) return rc;
  return sign_and_encode(std::move(session), signer, params, digest, digest_length, out, out_length);
}

QUENBY_API int32_t CMSMessageAddSign(const CmsSignParams* params, const uint8_t* signed_data, int32_t length,
                                     uint8_t** out, int32_t* out_length) {
  if (!params_ok(params) || !signed_data || length <= 0 || !out || !out_length) return kBadArguments;
  Bytes der;
  if (!input_der(signed_data, length, der)) return kBadArguments;
  TSigner signer;
  configure_store(signer, params);
  CmsSignInfo* info = nullptr;
  // Loads the existing SignedData into `signer`; sign_and_encode then adds the new signer to the
  // same object.
  if (int rc = signer.Verify(kVerifyNoSigner, der.data(), static_cast<int>(der.size()), &info)) return rc;
  if (!info || info->signer_count < 1 || !detached(info)) return kUnusable;
  // Refers to data held by `signer`, so the digest is copied out below before signing changes that
  // object.
  const CmsSignerEntry& first = *info->signers[0];
  if (!first.message_digest || first.message_digest_length < 1 || first.message_digest_length > kDigestMax)
    return kUnusable;
  // The first signer's digest stands for the data; the data are not needed.
  const Bytes digest(first.message_digest, first.message_digest + first.message_digest_length);

  std::unique_ptr<TSCSP> session;
  if (int rc = open_signing_session(params, session)) return rc;
  return sign_and_encode(std::move(session), signer, params, digest.data(), static_cast<uint32_t>(digest.size()),
                         out, out_length);
}

// Goes from the signer to the data and then to the signature: the signer is looked at first, then
// the digest of the parts is compared, and last the signature over the attributes is verified.
QUENBY_API int32_t CMSMessageVerifySign(const CmsSignParams* params, int32_t index, const uint8_t* signed_data,
                                        int32_t length, int32_t count, const uint8_t* const* parts,
                                        const int32_t* lengths) {
  if (!params_ok(params) || index < 0 || !signed_data || length <= 0 || !parts_ok(count, parts, lengths))
    return kBadArguments;
  Bytes der;
  if (!input_der(signed_data, length, der)) return kBadArguments;
  TSigner signer;
  configure_store(signer, params);
  CmsSignInfo* info = nullptr;
  // Only the engine's code for a bad index is translated to -10; every other code goes to the
  // caller unchanged.
  if (int rc = signer.Verify(index, der.data(), static_cast<int>(der.size()), &info))
    return rc == kExtSignerIndex ? kNoSuchSigner : rc;
  if (!info || info->signer_count < 1 || !detached(info)) return kUnusable;
  // Indexes start at 0: with two signers, 0 and 1 are valid and 2 gives -10.
  if (index >= info->signer_count) return kNoSuchSigner;
  const CmsSignerEntry& e = *info->signers[index];

  TSCSP session;
  // No container is named, since checking needs only the signer's public key.
  if (int rc = session.Open(nullptr, nullptr, nullptr, nullptr, nullptr, false, false)) return rc;
  if (int rc = session.StartHash(false)) return rc;
  for (int32_t i = 0; i < count; ++i)
    if (int rc = session.HashData(false, parts[i], static_cast<uint32_t>(lengths[i]))) return rc;
  uint8_t digest[kDigestMax];
  uint32_t digest_length = kDigestMax;
  if (int rc = session.GetHashValue(false, digest, &digest_length)) return rc;
  // The signature covers the attributes, not the data. This comparison is what ties the parts to
  // it, so leaving it out would let a valid signature pass for other data.
  if (!e.message_digest || e.message_digest_length != static_cast<int32_t>(digest_length) ||
      std::memcmp(e.message_digest, digest, digest_length) != 0)
    return kUnusable;
  // Lengths are checked before the casts to unsigned, where -1 would turn into 4294967295.
  if (!e.signed_attributes || e.signed_attributes_length <= 0 || !e.signature || e.signature_length <= 0 ||
      !e.public_key || e.public_key_length <= 0)
    return kUnusable;
  return session.VerifyData(e.signed_attributes, static_cast<uint32_t>(e.signed_attributes_length), e.signature,
                            static_cast<uint32_t>(e.signature_length), e.public_key,
                            static_cast<uint32_t>(e.public_key_length));
}

// Meant for the blobs of CMSMessageSign and CMSMessageAddSign; a CMSSignedInfo result has to go to
// FreeCMSSignedInfo, which also unregisters it.
QUENBY_API int32_t CMSMessageFreeRes(void* blob) {
  if (!blob) return kBadArguments;
  std::free(blob);
  return 0;
}

QUENBY_API int32_t CMSSignedInfo(void** handle, const uint8_t* signed_data, int32_t length, CmsSignInfo** info) {
  // The error code follows the source the caller chose: 23 when data were given, 1 when an archive
  // was meant.
  const bool given = signed_data || length;
  if (!handle || !info) return given ? kBadData : 1;
  return decode_signed(handle, signed_data, length, info);
}

QUENBY_API int32_t FreeCMSSignedInfo(CmsInfoHandle handle) {
  // The registry, not the magic word, tells a live result.
  if (!handle || signed_info_handles().Remove(handle) != 0) return kNotSignedInfo;
  // Takes the record back into ownership, so leaving the function frees the codec too. The
  // CmsSignInfo obtained with this handle must not be used afterwards, and a second call with the
  // same handle returns 21.
  std::unique_ptr<SignedInfoRecord> record(static_cast<SignedInfoRecord*>(handle));
  record->magic = 0;
  return 0;
}

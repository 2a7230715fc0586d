/*
 * Assembles signed messages and, for received ones, finds the public key of each requested signer.
 * Signing runs in steps: SetContent loads the codec, one of the BeginSign methods returns the
 * attributes through Prepare, the caller produces the signature outside, and FinishSign adds the
 * signer. state_ is 0 without a message, 1 with content or a decoded message, and 2 once it can be
 * encoded; prepared_ ties FinishSign to a successful begin. Verify decodes a message and has
 * AttachKey resolve certificates through store_, keeping the keys in keys_.
 */
#include "engines/signer.h"

#include <cstring>

#include "core/ext_error_code.h"
#include "x509/pkcs_attributes.h"
#include "ldap/cert_store.h"

namespace quenby {

TSigner::TSigner() : store_(std::make_unique<TCertStore>()), codec_(std::make_unique<TCmsCodec>()) {}

TSigner::~TSigner() = default;

// Leaves keys_ and certificate_ alone: Verify clears the first itself, and certificate_ is of no
// use while prepared_ is false.
void TSigner::Reset() {
  codec_->Reset();
  prepared_ = false;
  state_ = 0;
}

int TSigner::SetContent(const std::uint8_t* content, int length) {
  Reset();
  if (int r = codec_->SetContent(content, length)) return r;
  state_ = 1;
  return 0;
}

int TSigner::Prepare(const char* dn, const std::uint8_t* certificate, int certificate_length,
                     const std::uint8_t* digest, int digest_length, const std::uint8_t** out, int* out_length) {
  // A given dn selects the codec call that takes the name as well; a null dn prepares the
  // attributes from the certificate alone.
  const int r = dn ? codec_->PrepareSignedAttributesForName(dn, certificate, certificate_length, digest,
                                                           digest_length, out, out_length)
                   : codec_->PrepareSignedAttributes(certificate, certificate_length, digest, digest_length, out,
                                                     out_length);
  if (r != 0) return r;
  // Kept only after the codec accepted it, because FinishSign must add the signer with the same
  // certificate the attributes were prepared for.
  certificate_.assign(certificate, certificate + certificate_length);
  prepared_ = true;
  return 0;
}

int TSigner::BeginSign(const char* dn, const std::uint8_t* serial, int serial_length, const std::uint8_t* digest,
                       int digest_length, const std::uint8_t** out, int* out_length) {
  // Only state 0 is refused, so a finished message in state 2 can take another signer.
  if (state_ == 0) return kExtCmsMessageNotLoaded;
  // Dropping the earlier preparation first means that a failed begin cannot be followed by a
  // FinishSign with the previous certificate.
  certificate_.clear();
  prepared_ = false;
  const std::uint8_t* der = nullptr;
  int length = 0;
  if (int r = store_->FindBySerial(kStoreModeVerify, dn, serial, serial_length, &der, &length)) return r;
  // The store's buffer changes with its next look-up: keep a copy.
  const std::vector<std::uint8_t> copy(der, der + length);
  // dn has served its purpose in the look-up, so the attributes are prepared without it;
  // BeginSignForDn is the variant that passes a name on.
  return Prepare(nullptr, copy.data(), length, digest, digest_length, out, out_length);
}

int TSigner::BeginSignWithCertificate(const std::uint8_t* certificate, int certificate_length,
                                      const std::uint8_t* digest, int digest_length, const std::uint8_t** out,
                                      int* out_length) {
  if (state_ == 0) return kExtCmsMessageNotLoaded;
  certificate_.clear();
  prepared_ = false;
  return Prepare(nullptr, certificate, certificate_length, digest, digest_length, out, out_length);
}

int TSigner::BeginSignForDn(const char* dn, const std::uint8_t* certificate, int certificate_length,
                            const std::uint8_t* digest, int digest_length, const std::uint8_t** out,
                            int* out_length) {
  if (state_ == 0) return kExtCmsMessageNotLoaded;
  certificate_.clear();
  prepared_ = false;
  if (!dn) return kExtCmsSenderNotSigner;
  return Prepare(dn, certificate, certificate_length, digest, digest_length, out, out_length);
}

int TSigner::FinishSign(const std::uint8_t* attributes, int attributes_length, const std::uint8_t* signature,
                        int signature_length) {
  if (state_ == 0) return kExtCmsMessageNotLoaded;
  if (!prepared_) return kExtCmsSignAttrsNotSet;
  // On failure prepared_ stays true, so FinishSign can be repeated without a new begin.
  if (int r = codec_->AddSignerInfo(certificate_.data(), static_cast<int>(certificate_.size()), attributes,
                                    attributes_length, signature, signature_length))
    return r;
  // Each preparation serves one signer; the next needs its own begin call.
  prepared_ = false;
  state_ = 2;
  return 0;
}

int TSigner::GetEncodedSize() {
  if (state_ != 2) return kExtCmsMessageNotLoaded;
  return codec_->EncodedSize();
}

int TSigner::GetEncoded(std::uint8_t* buffer) {
  if (state_ != 2) return kExtCmsMessageNotLoaded;
  return codec_->Encode(buffer);
}

// Finds signer i's certificate and attaches its public key. The certificate
// must be accepted by the verifier and carry the signer's issuer and serial.
// A signer whose signed attributes name it must also have that name as its
// subject: its certificate comes from the message (when the codec carries
// certificates) or the store by name and serial. Signers made by other
// producers carry no name: the sid's issuer and serial alone decide, in the
// cache first, then among the message's certificates whatever the codec's
// flag, for the verifier checks those too.
int TSigner::AttachKey(int i) {
  CmsSignInfo* info = codec_->SignInfo();
  CmsSignerEntry& e = *info->signers[i];
  const char* name = e.signer_name ? e.signer_name : "";
  TPkcsAttributes attrs;
  // All three conditions count: attributes that are absent, fail to parse or lack the sender name
  // attribute put the signer on the issuer and serial path.
  const bool named = e.signed_attributes && e.signed_attributes_length > 0 &&
                     attrs.Parse(e.signed_attributes, e.signed_attributes_length) == 0 &&
                     attrs.HasAttribute(kOidSenderNameAttr);
  TCMS& tree = codec_->Tree();
  const int size = tree.GetSignerIssuerSize(i);
  // A size of zero or less gives an empty buffer; cast directly, a negative one would become a
  // huge allocation.
  std::vector<std::uint8_t> issuer(size > 0 ? static_cast<size_t>(size) : 0);
  const bool have_issuer = size > 0 && tree.GetSignerIssuer(i, issuer.data()) >= 0;
  // Runs only where it is called below, and fails at once without an issuer. On success the
  // certificate found is the current one in store_, as it is after the store's own look-ups.
  const auto carried = [&] {
    return have_issuer && codec_->FindSignerCertificate(kStoreModeVerify, named ? name : nullptr, e.serial,
                                                        e.serial_length, store_.get(), issuer.data(), size) == 0;
  };
  if (named) {
    if (!(codec_->Flag() == 1 && carried())) {
      if (int r = store_->FindBySerial(kStoreModeVerify, name, e.serial, e.serial_length, nullptr, nullptr))
        return r;
    }
  } else {
    // Without a readable issuer neither the cache nor the message can be searched, and
    // kStoreArgument is what the caller gets.
    const int cached = have_issuer ? store_->FindByIssuerSerial(kStoreModeVerify, issuer.data(), size, e.serial,
                                                                e.serial_length)
                                   : kStoreArgument;
    // When both searches fail, the cache's code is reported, not that of the message search.
    if (cached != 0 && !carried()) return cached;
  }
  const CertDetails& d = store_->details();
  if (!d.key_bits || d.key_bits_length < 1) return kStoreLoadFailed;
  // The key is copied because the next signer's look-up reuses store_. The entry then points into
  // keys_, so that pointer holds until the next Verify clears them.
  keys_[static_cast<size_t>(i)].assign(d.key_bits, d.key_bits + d.key_bits_length);
  e.public_key = keys_[static_cast<size_t>(i)].data();
  e.public_key_length = d.key_bits_length;
  return 0;
}

int TSigner::Verify(int index, const std::uint8_t* der, int length, CmsSignInfo** info) {
  Reset();
  keys_.clear();
  CmsSignInfo* decoded = nullptr;
  if (int r = codec_->DecodeSigned(der, length, &decoded)) return r;
  state_ = 1;  // a decoded message takes further signers
  // Sized once for all signers before any key is attached, so the slots do not move while entries
  // point into them.
  keys_.assign(static_cast<size_t>(decoded->signer_count), {});
  if (index != kVerifyNoSigner) {
    // The upper bound is known only after decoding. An index out of range returns with state_ 1,
    // so GetEncoded refuses although the message is loaded.
    if (index != kVerifyAllSigners && (index < 0 || index >= decoded->signer_count)) return kExtSignerIndex;
    // With three signers, kVerifyAllSigners walks 0 to 2, while index 1 walks 1 to 1. The first
    // signer whose key cannot be attached ends the call, and *info is left untouched.
    const int first = index == kVerifyAllSigners ? 0 : index;
    const int last = index == kVerifyAllSigners ? decoded->signer_count - 1 : index;
    for (int i = first; i <= last; ++i)
      if (int r = AttachKey(i)) return r;
  }
  state_ = 2;
  if (info) *info = decoded;
  return 0;
}

int TSigner::GetCertificate(int mode, const char* dn, const std::uint8_t* serial, int serial_length,
                            TCertStore* store) {
  // The result goes to the caller's store, not to store_.
  return codec_->FindSignerCertificate(mode, dn, serial, serial_length, store);
}

void TSigner::SetStoreUrl(const char* url) { store_->SetUrl(url); }
void TSigner::SetStoreLifetime(std::uint32_t seconds) { store_->SetLifetime(seconds); }
int TSigner::SetStoreProxy(const char* proxy_url) { return store_->SetProxy(proxy_url); }
// Value 1 lets AttachKey try the message's certificates first for signers that carry a name; with
// other values those signers are looked up in the store alone.
void TSigner::SetCodecFlags(std::uint8_t flag) { codec_->SetFlag(flag); }

}  // namespace quenby

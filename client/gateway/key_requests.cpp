/*
 * Generates a signature and an exchange key pair in the user's container and builds a certificate
 * request for each, enclosed in a message signed by the existing signature key. Provider calls are
 * chained with && through a logging helper, so the first failure ends the chain and its error
 * becomes the result. Signing is told a kind of key, not a handle, so both signing routines first
 * make their own key current; wrapping after each request thus leaves the old signature key
 * current. Results collect in local buffers and reach the caller only when everything has
 * succeeded and fits.
 */
#include "gateway/key_requests.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "gateway/asn1_tree.h"
#include "gateway/cert_request.h"
#include "gateway/csp_binding.h"
#include "gateway/extensions.h"
#include "gateway/gateway_log.h"
#include "gateway/rd_name.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A provider call's "- OK" or its 'E' line with the last error; false on
// failure, with the error in *err.
bool Step(bool ok, const char* what, std::uint32_t* err, const char* errorEnd = "") {
  if (ok) {
    GwLog(false, 'I', 256, "%s - OK", what);
    return true;
  }
  *err = CspLastError();
  // The error was read before this call because logging could replace the provider's last error.
  GwLog(false, 'E', 256, "error %s - %x%s", what, *err, errorEnd);
  return false;
}

// The template name as the content of a BMPString, wrapped in its header.
Bytes TemplateNameDer(const std::string& templateName) {
  const std::string utf8 = Cp1251ToUtf8(templateName);
  // A UTF-8 text never needs more UTF-16 units than it has bytes, so this size, with one unit for
  // the zero, is enough; a failed conversion gives an empty name.
  std::u16string units(utf8.size() + 1, u'\0');
  const int n = Utf8ToWide(units.data(), utf8.c_str(), static_cast<int>(units.size()));
  units.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  TASN1 holder(0x30);
  const Bytes content = ToBigEndianUtf16(units);
  asn1_add(&holder, 0x1E, static_cast<int>(content.size()), content.data(), ASN1_PATH_END);
  // Path {0} takes the BMPString alone, without the SEQUENCE that only holds it here.
  return holder.Encoded(std::vector<int>{0});
}

// The request as a signed message by the context's current signature key.
std::uint32_t WrapRequest(csp_prov_t context, csp_key_t oldSignKey, const Bytes& request, Bytes& wrapped) {
  const CspEntryPoints& f = Csp();
  std::uint32_t err = 0;
  csp_hash_t hash = 0;
  const auto length = static_cast<std::uint32_t>(request.size());
  // The request is hashed and also embedded through the two hash parameters, length first, so that
  // the signed message carries its own content. The old key is made current last: CPSignHash picks
  // the key by kind, and BuildCertRequest may just have made the new signature key current.
  bool ok = Step(f.CPCreateHash(context, CSP_ALG_STREEBOG_256, 0, 0, &hash), "CPCreateHash [CALG_VGR3411]", &err) &&
            Step(f.CPHashData(context, hash, request.data(), length, 0), "CPHashData", &err) &&
            Step(f.CPSetHashParam(context, hash, CSP_HP_EMBED_LENGTH, reinterpret_cast<const std::uint8_t*>(&length),
                                  0),
                 "CPSetHashParam", &err) &&
            Step(f.CPSetHashParam(context, hash, CSP_HP_EMBED_DATA, request.data(), 0), "CPSetHashParam", &err) &&
            Step(f.CPSetKeyParam(context, oldSignKey, CSP_KP_MAKE_CURRENT, nullptr, 0), "CPSetKeyParam", &err);
  if (ok) {
    wrapped.assign(kRequestBufferSize, 0);
    std::uint32_t size = kRequestBufferSize;
    ok = Step(f.CPSignHash(context, hash, CSP_AT_SIGNATURE, nullptr, CSP_SIGN_EMBED_DATA, wrapped.data(), &size),
              "CPSignHash", &err);
    wrapped.resize(ok ? size : 0);
  }
  if (hash) f.CPDestroyHash(context, hash);
  return ok ? 0 : err;
}

bool Fits(const RequestOutput& out, const Bytes& bytes) { return out.data.size() >= bytes.size(); }

// Copies without looking at the room, so Fits must have held for the same pair.
void Put(RequestOutput& out, const Bytes& bytes) {
  std::memcpy(out.data.data(), bytes.data(), bytes.size());
  out.length = static_cast<std::uint32_t>(bytes.size());
}

}  // namespace

int BuildCertRequest(const std::string& subject, const std::string& templateName, csp_prov_t context, csp_key_t key,
                     std::uint32_t keySpec, std::uint8_t* request, std::uint32_t* length) {
  if (!CspBound() || request == nullptr || length == nullptr) return CSP_ERROR_INVALID_PARAMETER;
  const CspEntryPoints& f = Csp();
  TCertRequest req;
  TExtensions extensions;
  TRDName name;
  if (int r = name.SetText(subject.c_str()); r != 0) return r;
  const Bytes nameDer = name.Encoded();
  req.Init();
  if (int r = req.SetSubject(nameDer.data(), static_cast<int>(nameDer.size())); r != 0) return r;

  std::uint32_t err = 0;
  Bytes blob(kRequestBufferSize);
  std::uint32_t blobLength = kRequestBufferSize;
  // blobLength is the room on entry and the exported size afterwards; only that many bytes go into
  // the request.
  if (!Step(f.CPExportKey(context, key, 0, CSP_PUBLICKEYBLOB, 0, blob.data(), &blobLength),
            "CPExportKey [CALG_EC256_512G_A]", &err))
    return static_cast<int>(err);
  const char* keyOid = keySpec == CSP_AT_SIGNATURE ? kOidSignatureKeyAlg : kOidExchangeKeyAlg;
  if (int r = req.SetPublicKey(keyOid, blob.data(), static_cast<int>(blobLength)); r != 0) return r;
  if (int r = req.SetSignatureAlgorithm(kOidRequestSignatureAlg); r != 0) return r;

  const Bytes bmp = TemplateNameDer(templateName);
  if (int r = extensions.SetExtensionValue(kOidTemplateName, false, bmp.data(), static_cast<int>(bmp.size())); r != 0) {
    GwLog(false, 'E', 256, "error SetExtensionValue - %x", r);
    return r;
  }
  const Bytes extDer = extensions.Encoded();
  if (int r = req.SetExtensions(extDer.data(), static_cast<int>(extDer.size())); r != 0) return r;

  // This is the part that gets signed. Subject, key, algorithm and extensions must be set by now,
  // since the signature would not cover a later change.
  Bytes info(static_cast<std::size_t>(req.GetInfoSize()));
  req.EncodeInfo(info.data());
  csp_hash_t hash = 0;
  Bytes signature(kRequestSignatureSize);
  std::uint32_t signatureLength = kRequestSignatureSize;
  // The new key signs its own request, which shows that its private half exists. It is made
  // current first because CPSignHash receives keySpec and not the handle.
  const bool ok =
      Step(f.CPCreateHash(context, CSP_ALG_STREEBOG_256, 0, 0, &hash), "CPCreateHash [CALG_VGR3411]", &err) &&
      Step(f.CPHashData(context, hash, info.data(), static_cast<std::uint32_t>(info.size()), 0), "CPHashData", &err) &&
      Step(f.CPSetKeyParam(context, key, CSP_KP_MAKE_CURRENT, nullptr, 0), "CPSetKeyParam", &err) &&
      Step(f.CPSignHash(context, hash, keySpec, nullptr, 0, signature.data(), &signatureLength), "CPSignHash", &err,
           "\n");
  if (hash) f.CPDestroyHash(context, hash);
  if (!ok) return static_cast<int>(err);
  if (int r = req.SetSignature(signature.data(), static_cast<int>(signatureLength)); r != 0) return r;
  const int size = req.GetSize();
  if (size <= 0) return -1;
  // Tested before Encode writes, so on this return the buffer and *length are as the caller passed
  // them.
  if (static_cast<std::uint32_t>(size) > *length) return static_cast<int>(kOutputTooSmall);
  req.Encode(request);
  *length = static_cast<std::uint32_t>(size);
  return 0;
}

int CreateKeyPairRequests(RequestOutput& signRequest, RequestOutput& exchRequest, RequestOutput& signSerial,
                          RequestOutput& exchSerial) {
  if (PReg == nullptr || !CspBound()) return CSP_ERROR_INVALID_PARAMETER;
  const CspEntryPoints& f = Csp();
  GwLog(false, 'I', 256, "SIGN TEMPL - %s", PReg->STPL.c_str());
  GwLog(false, 'I', 256, "EXCH TEMPL - %s", PReg->ETPL.c_str());
  const std::string container = "profile://" + PReg->LastClientCont;
  std::uint32_t err = 0;
  csp_prov_t context = 0;
  csp_key_t oldSign = 0, newSign = 0, newExch = 0;
  Bytes signSerialBytes(kKeySerialBufferSize), exchSerialBytes(kKeySerialBufferSize);
  std::uint32_t signSerialLength = kKeySerialBufferSize, exchSerialLength = kKeySerialBufferSize;
  Bytes signWrapped, exchWrapped;
  int result = 0;
  // oldSign is fetched before the new keys are generated, so it refers to the signature key that
  // was current at the start; it later signs both messages.
  bool ok = Step(f.CPAcquireContext(&context, container.c_str(), kCspNewKeysContext, nullptr), "CPAcquireContext", &err) &&
            Step(f.CPGetUserKey(context, CSP_AT_SIGNATURE, &oldSign), "CPGetUserKey [AT_SIGNATURE]", &err) &&
            Step(f.CPGenKey(context, CSP_ALG_GOST_SIGN, 0, &newSign), "CPGenKey [CALG_EC256_512G_A]", &err) &&
            Step(f.CPGenKey(context, CSP_ALG_GOST_EXCHANGE, 0, &newExch), "CPGenKey [CALG_EC256_512G_A_Xch]", &err) &&
            Step(f.CPGetKeyParam(context, newSign, CSP_KP_KEY_ID, signSerialBytes.data(), &signSerialLength, 0),
                 "CPGetKeyParam(serial) sign", &err) &&
            Step(f.CPGetKeyParam(context, newExch, CSP_KP_KEY_ID, exchSerialBytes.data(), &exchSerialLength, 0),
                 "CPGetKeyParam(serial) exch", &err);
  result = ok ? 0 : static_cast<int>(err);
  // The two requests, each signed by its new key, wrapped by the old signature key.
  struct Pending {
    // The handle is copied, so the table must be built after key generation. After a failed step
    // it may hold zeros, but then the loop is left at once.
    csp_key_t key;
    std::uint32_t spec;
    const std::string& templ;
    Bytes& wrapped;
  } requests[] = {{newSign, CSP_AT_SIGNATURE, PReg->STPL, signWrapped}, {newExch, CSP_AT_KEYEXCHANGE, PReg->ETPL, exchWrapped}};
  for (Pending& p : requests) {
    if (result != 0) break;
    Bytes request(kRequestBufferSize);
    std::uint32_t length = kRequestBufferSize;
    result = BuildCertRequest(PReg->LastClientDN, p.templ, context, p.key, p.spec, request.data(), &length);
    if (result != 0) break;
    // WrapRequest signs the whole vector, so the unused tail of the buffer has to be cut off
    // first.
    request.resize(length);
    result = static_cast<int>(WrapRequest(context, oldSign, request, p.wrapped));
  }
  if (result == 0) {
    signSerialBytes.resize(signSerialLength);
    exchSerialBytes.resize(exchSerialLength);
    // All four outputs are tested before the first copy: one short buffer, such as 100 bytes for
    // exchRequest, leaves the other three untouched as well.
    if (!Fits(signRequest, signWrapped) || !Fits(exchRequest, exchWrapped) || !Fits(signSerial, signSerialBytes) ||
        !Fits(exchSerial, exchSerialBytes)) {
      result = static_cast<int>(kOutputTooSmall);
      GwLog(false, 'E', 256, "error CreateKeyPairRequests - %x", kOutputTooSmall);
    } else {
      Put(signRequest, signWrapped);
      Put(exchRequest, exchWrapped);
      Put(signSerial, signSerialBytes);
      Put(exchSerial, exchSerialBytes);
    }
  }
  // Reached after success and failure alike; a handle is still zero when its step was not reached.
  // The keys go before the context they belong to.
  for (csp_key_t k : {newSign, newExch, oldSign})
    if (k) f.CPDestroyKey(context, k);
  if (context) f.CPReleaseContext(context, 0);
  return result;
}

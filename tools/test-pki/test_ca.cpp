// The test CA's issuing step: takes a wrapped certificate request (a signed
// message embedding a PKCS#10 request), checks the message's signature
// against the requester's current certificate and the request's signature
// with the request's own key, and issues the certificate with the test
// PKI's CA key.
//
//   test-ca issue PKI_DIR WRAPPED_REQUEST REQUESTER_CERT OUT_CERT
//
// Exit codes: 0 issued, 2 usage or unreadable input, 3 the message's
// signature or signer is not the requester's, 4 the request's own
// signature is bad, 5 issuing failed.
//
// It also writes the centre's answers to a request:
//
//   test-ca answer PKI_DIR STATUS FAIL_INFO TRANSACTION_ID OUT [CERT...]
//     a SignedData by the CA key whose signed attributes carry pkiStatus,
//     failInfo (left out when FAIL_INFO is "-") and transactionID as
//     PrintableStrings (TRANSACTION_ID "-" leaves it out), with the given
//     certificates in its certificate set;
//   test-ca body ERROR_CODE REFERENCE OUT
//     the text body the network's own processing answers with.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "asn1/der_tree.h"
#include "cms/cms.h"
#include "csp/der_write.h"
#include "csp/gost_crypto.h"
#include "csp/signed_message.h"
#include "platform/csp_interface.h"
#include "x509/certificate.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace softcsp::der;

constexpr char kSignatureAlg[] = "1.3.6.1.4.1.32473.1.2.2";
constexpr char kSignatureKeyAlg[] = "1.3.6.1.4.1.32473.1.5.8";
// The request names an exchange key by this OID, but Issue writes kExchangeKeyAlg into the
// certificate in its place. A signature key keeps the one OID, kSignatureKeyAlg, in both.
constexpr char kRequestedExchangeAlg[] = "1.3.6.1.4.1.32473.1.8.8";
constexpr char kExchangeKeyAlg[] = "1.3.6.1.4.1.32473.1.4.4";
constexpr char kPolicy[] = "1.3.6.1.4.1.32473.1.7.1";
// The PKCS#9 messageDigest attribute: CheckWrapper looks for it as dotted text, and Answer writes
// it.
constexpr char kMessageDigest[] = "1.2.840.113549.1.9.4";

// Nullopt means the file could not be opened. An empty file gives an empty vector, which is left
// for the parsers to reject.
std::optional<Bytes> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes beside the target and then renames, so a failed write leaves an earlier file at the path
// as it was. The inner block destroys the stream, and so flushes and closes it, before the rename.
bool WriteFile(const fs::path& path, const Bytes& bytes) {
  const fs::path temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
      return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

// A verify-only provider context for the life of the object.
class Provider {
 public:
  // Without a container the context can only verify, with keys imported from blobs; with one it
  // opens that container's keys, which Sign needs. Verify and Sign both test context_ first, so a
  // zero handle makes them fail rather than reach the provider.
  explicit Provider(const char* container = nullptr) {
    CPAcquireContext(&context_, container, container ? 0 : CSP_VERIFY_CONTEXT, nullptr);
  }
  ~Provider() {
    if (context_) CPReleaseContext(context_, 0);
  }
  // A copy would release the same context handle a second time in its destructor.
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  csp_prov_t get() const { return context_; }

  // The signature (s then r) over the data by the public key blob.
  bool Verify(const Bytes& data, const std::uint8_t* signature, int length, const std::uint8_t* blob, int blobLength) {
    csp_key_t key = 0;
    csp_hash_t hash = 0;
    // Each step runs only if the one before it succeeded, and a signature of the wrong length is
    // turned away before any handle is made. The handles start at 0 so that the cleanup can tell
    // which of them exist.
    bool ok = context_ && length == static_cast<int>(CSP_SIGNATURE_LEN) &&
              CPImportKey(context_, blob, static_cast<std::uint32_t>(blobLength), 0, 0, &key) &&
              CPCreateHash(context_, CSP_ALG_STREEBOG_256, 0, 0, &hash) &&
              CPHashData(context_, hash, data.data(), static_cast<std::uint32_t>(data.size()), 0) &&
              CPVerifySignature(context_, hash, signature, static_cast<std::uint32_t>(length), key, nullptr, 0);
    // Reached on success and failure alike, while the context that owns the handles is still open.
    if (hash) CPDestroyHash(context_, hash);
    if (key) CPDestroyKey(context_, key);
    return ok;
  }

  // Signs the Streebog-256 hash of the data with the container's signature key, the counterpart of
  // Verify. The length goes in as the buffer's capacity and comes back as the size written, to
  // which the result is cut.
  std::optional<Bytes> Sign(const Bytes& data) {
    csp_hash_t hash = 0;
    Bytes signature(CSP_SIGNATURE_LEN);
    std::uint32_t length = CSP_SIGNATURE_LEN;
    const bool ok = context_ && CPCreateHash(context_, CSP_ALG_STREEBOG_256, 0, 0, &hash) &&
                    CPHashData(context_, hash, data.data(), static_cast<std::uint32_t>(data.size()), 0) &&
                    CPSignHash(context_, hash, CSP_AT_SIGNATURE, nullptr, 0, signature.data(), &length);
    if (hash) CPDestroyHash(context_, hash);
    if (!ok) return std::nullopt;
    signature.resize(length);
    return signature;
  }

 private:
  csp_prov_t context_ = 0;
};

// Returns the code it was given, so a check can print and leave in one statement. The code travels
// up unchanged through the callers to become the exit status.
int Fail(int code, const char* text) {
  std::fprintf(stderr, "test-ca: %s\n", text);
  return code;
}

// Each path number picks a child by its zero-based position: {0, 1} is the second child of the
// root's first child. CheckRequest takes an empty result to mean that the element is missing.
Bytes TreeBytes(quenby::TASN1& tree, std::initializer_list<int> path) {
  const std::vector<int> p(path);
  return tree.Encoded(p);
}

// The checked request: its subject, key algorithm and key bits.
struct CheckedRequest {
  // The encoded name, copied into the certificate as it stands.
  Bytes subject;
  // Dotted OID text, which Issue compares with the two key algorithms it accepts.
  std::string keyAlg;
  // The public key blob that verified the request's signature, and the one that gets certified.
  Bytes keyBits;
};

// Checks the message's signer and signature; the embedded request on success.
int CheckWrapper(const Bytes& wrapped, const Bytes& requesterCert, Bytes& request) {
  quenby::TCMS cms;
  if (cms.Parse(wrapped.data(), static_cast<int>(wrapped.size())) < 0 || cms.GetSignerCount() != 1)
    return Fail(2, "not a signed message with one signer");
  const std::uint8_t* content = nullptr;
  int contentLength = 0;
  if (cms.GetContent(&content, &contentLength) != 0 || contentLength <= 0) return Fail(2, "no embedded request");
  // The output is filled before the signer has been checked, so a caller may use it only after a
  // return of 0, as main does.
  request.assign(content, content + contentLength);

  quenby::TCertificate cert;
  if (cert.Parse(requesterCert.data(), static_cast<int>(requesterCert.size())) != 0)
    return Fail(2, "unreadable requester certificate");
  const std::uint8_t* serial = nullptr;
  const std::uint8_t* signerSerial = nullptr;
  int serialLength = 0, signerSerialLength = 0;
  Bytes issuer(static_cast<std::size_t>(cert.GetIssuerSize()));
  // A negative size is raised to 0, since casting it to size_t would ask for an enormous buffer.
  // The empty vector is then refused below.
  Bytes signerIssuer(static_cast<std::size_t>(std::max(cms.GetSignerIssuerSize(0), 0)));
  if (cert.GetSerialNumber(&serial, &serialLength) != 0 || cert.GetIssuer(issuer.data()) != 0 ||
      cms.GetSignerSerial(0, &signerSerial, &signerSerialLength) != 0 || signerIssuer.empty() ||
      cms.GetSignerIssuer(0, signerIssuer.data()) != 0)
    return Fail(3, "the signer is not named");
  // Issuer and serial together name one certificate in CMS. The lengths are compared first so that
  // memcmp stays within both serials; the issuers are compared as encoded bytes.
  if (serialLength != signerSerialLength || std::memcmp(serial, signerSerial, static_cast<std::size_t>(serialLength)) != 0 ||
      issuer != signerIssuer)
    return Fail(3, "the signer is not the requester");

  // With signed attributes present, a CMS signature covers them and not the content. Two checks
  // are therefore needed: the messageDigest attribute ties the request to the attributes, and the
  // signature ties the attributes to the requester's key. Dropping the first would let a valid
  // signature accompany a different request.
  const int attrsSize = cms.GetSignerAttributesSize(0, 0);
  if (attrsSize <= 0) return Fail(3, "no signed attributes");
  Bytes attrs(static_cast<std::size_t>(attrsSize));
  cms.GetSignerAttributes(0, 0, attrs.data());
  // The messageDigest attribute must be the request's digest.
  quenby::TASN1 set(0x31);
  // The root tag is 0x31, a SET, because that is the form in which CMS signs the attributes. The
  // same bytes go to Verify below.
  if (quenby::asn1_parse(&set, attrs.data(), attrsSize, quenby::ASN1_PATH_END) != 0)
    return Fail(3, "unreadable signed attributes");
  const softcsp::Digest32 digest = softcsp::streebog256(request);
  bool digestSeen = false;
  int count = 0;
  quenby::asn1_get(&set, nullptr, &count, nullptr, nullptr, quenby::ASN1_PATH_END);
  for (int i = 0; i < count; ++i) {
    // Reset on each turn, so that a lookup that sets nothing cannot leave the previous attribute's
    // type in place.
    const std::uint8_t* oid = nullptr;
    const std::uint8_t* value = nullptr;
    int valueLength = 0;
    quenby::asn1_get(&set, nullptr, nullptr, nullptr, &oid, i, 0, quenby::ASN1_PATH_END);
    if (oid == nullptr || std::strcmp(reinterpret_cast<const char*>(oid), kMessageDigest) != 0) continue;
    // An attribute is a type followed by a set of values, so path i, 0 is the type and i, 1, 0 the
    // first value.
    quenby::asn1_get(&set, nullptr, nullptr, &valueLength, &value, i, 1, 0, quenby::ASN1_PATH_END);
    // The length test comes first, so memcmp reads 32 bytes only when the value has them.
    digestSeen = valueLength == 32 && std::memcmp(value, digest.data(), 32) == 0;
  }
  if (!digestSeen) return Fail(3, "the message digest is not the request's");
  const char* digestOid = nullptr;
  const char* signatureOid = nullptr;
  const std::uint8_t* signature = nullptr;
  int signatureLength = 0;
  cms.GetSignerAlgorithms(0, &digestOid, &signatureOid, &signature, &signatureLength);
  const char* keyAlg = nullptr;
  const std::uint8_t* bits = nullptr;
  int bitsLength = 0;
  if (cert.GetPublicKey(&keyAlg, &bits, &bitsLength) != 0) return Fail(2, "no requester key");
  Provider provider;
  // The key comes from the certificate whose issuer and serial were matched above, not from
  // anything the message carries.
  if (!provider.Verify(attrs, signature, signatureLength, bits, bitsLength))
    return Fail(3, "the message's signature is bad");
  return 0;
}

int CheckRequest(const Bytes& request, CheckedRequest& out) {
  quenby::TASN1 tree(0x30);
  if (tree.CheckDer(request.data(), static_cast<int>(request.size())) != 0 ||
      quenby::asn1_parse(&tree, request.data(), static_cast<int>(request.size()), quenby::ASN1_PATH_END) != 0)
    return Fail(2, "the request is not DER");
  // The whole first child is what the requester signed, so it is kept as encoded bytes for Verify.
  const Bytes info = TreeBytes(tree, {0});
  out.subject = TreeBytes(tree, {0, 1});
  const std::uint8_t* oid = nullptr;
  const std::uint8_t* bits = nullptr;
  const std::uint8_t* signature = nullptr;
  int bitsLength = 0, signatureLength = 0;
  // The paths follow PKCS#10. The root holds the info (0), the signature algorithm (1) and the
  // signature (2); the info holds the version (0), subject (1) and key (2). So 0, 2, 0, 0 is the
  // key's algorithm OID, 0, 2, 1 is its bits, and 2 alone is the signature.
  if (info.empty() || out.subject.empty() ||
      quenby::asn1_get(&tree, nullptr, nullptr, nullptr, &oid, 0, 2, 0, 0, quenby::ASN1_PATH_END) != 0 ||
      quenby::asn1_get(&tree, nullptr, nullptr, &bitsLength, &bits, 0, 2, 1, quenby::ASN1_PATH_END) != 0 ||
      quenby::asn1_get(&tree, nullptr, nullptr, &signatureLength, &signature, 2, quenby::ASN1_PATH_END) != 0 ||
      oid == nullptr || bits == nullptr || signature == nullptr)
    return Fail(2, "not a certification request");
  out.keyAlg = reinterpret_cast<const char*>(oid);
  out.keyBits.assign(bits, bits + bitsLength);
  Provider provider;
  // Verifying with the request's own key shows that whoever made it holds the matching private
  // key. It says nothing about who that is, which is CheckWrapper's part.
  if (!provider.Verify(info, signature, signatureLength, bits, bitsLength))
    return Fail(4, "the request's signature is bad");
  return 0;
}

// The CA certificate's subject and serial.
struct CaName {
  // Encoded name, used as the issuer of new certificates and in the signer's identifier of
  // answers.
  Bytes subject;
  // Content bytes without tag or length; the users add their own tag.
  Bytes serial;
};

int ReadCaName(const fs::path& pki, CaName& out) {
  const std::optional<Bytes> caDer = ReadFile(pki / "ca.der");
  if (!caDer) return Fail(2, "no ca.der in the PKI folder");
  quenby::TCertificate ca;
  if (ca.Parse(caDer->data(), static_cast<int>(caDer->size())) != 0) return Fail(2, "unreadable ca.der");
  out.subject.assign(static_cast<std::size_t>(ca.GetSubjectSize()), 0);
  ca.GetSubject(out.subject.data());
  const std::uint8_t* serial = nullptr;
  int serialLength = 0;
  ca.GetSerialNumber(&serial, &serialLength);
  out.serial.assign(serial, serial + serialLength);
  return 0;
}

int Issue(const fs::path& pki, const CheckedRequest& request, Bytes& out) {
  CaName caName;
  if (int r = ReadCaName(pki, caName); r != 0) return r;
  const Bytes& caSubject = caName.subject;
  const std::uint8_t* caSerial = caName.serial.data();
  const int caSerialLength = static_cast<int>(caName.serial.size());

  // Parsed before anything is built, because the key identifier is computed from the point.
  const std::optional<softcsp::Point> point = softcsp::parse_public_blob(request.keyBits);
  if (!point) return Fail(4, "the requested key is not a public key");
  const softcsp::KeyId id = softcsp::key_identifier(*point);
  const bool exchange = request.keyAlg == kRequestedExchangeAlg;
  if (!exchange && request.keyAlg != kSignatureKeyAlg) return Fail(5, "unknown key algorithm");
  // Serves twice: as the certificate's serial number and as its subject key identifier.
  const Bytes idBytes(id.begin(), id.end());
  // DER bit strings: tag, length, count of unused bits, then the bits from the top. 0x28 is
  // 00101000, which sets bits 2 and 4, keyEncipherment and keyAgreement, and leaves 3 unused. 0xC0
  // is 11000000, bits 0 and 1, digitalSignature and nonRepudiation, with 6 unused.
  const Bytes usage = exchange ? Bytes{0x03, 0x02, 0x03, 0x28} : Bytes{0x03, 0x02, 0x06, 0xC0};
  // Each extension's value is wrapped in an OCTET STRING. The subject key identifier is itself an
  // OCTET STRING, hence the double wrapping. Only key usage carries the TRUE that marks it
  // critical.
  const Bytes extensions =
      seq({seq({oid("2.5.29.14"), tlv(0x04, tlv(0x04, idBytes))}),
           seq({oid("2.5.29.35"), tlv(0x04, seq({tlv(0x80, Bytes(caSerial, caSerial + caSerialLength))}))}),
           seq({oid("2.5.29.15"), tlv(0x01, {0xFF}), tlv(0x04, usage)}),
           seq({oid("2.5.29.32"), tlv(0x04, seq({seq({oid(kPolicy)})}))})});

  quenby::TCertificate cert;
  const std::time_t now = std::time(nullptr);
  // Starting an hour back keeps the certificate valid for a reader whose clock is slightly behind.
  // The end is 730 days ahead, 63072000 seconds, which fits a 32-bit int.
  const std::string from = utc_time(now - 3600), to = utc_time(now + 2 * 365 * 86400);
  if (cert.NewCertificate() != 0 || cert.SetSerial(idBytes.data(), static_cast<int>(idBytes.size())) != 0 ||
      cert.SetSignatureAlgorithm(kSignatureAlg) != 0 ||
      cert.SetIssuer(caSubject.data(), static_cast<int>(caSubject.size())) != 0 ||
      cert.SetSubject(request.subject.data(), static_cast<int>(request.subject.size())) != 0 ||
      cert.SetValidity(from.c_str(), to.c_str()) != 0 ||
      cert.SetPublicKey(exchange ? kExchangeKeyAlg : kSignatureKeyAlg, request.keyBits.data(),
                        static_cast<int>(request.keyBits.size())) != 0 ||
      cert.SetExtensions(extensions.data(), static_cast<int>(extensions.size())) != 0)
    return Fail(5, "the certificate cannot be built");
  // Taken once every field is set, since the signature covers exactly these bytes; a later change
  // to a field would break it.
  Bytes tbs(static_cast<std::size_t>(cert.GetTbsSize()));
  cert.GetTbs(tbs.data());
  Provider signer("profile://test-ca");
  const std::optional<Bytes> signature = signer.Sign(tbs);
  if (!signature || cert.SetSignatureValue(signature->data(), static_cast<int>(signature->size())) != 0)
    return Fail(5, "the CA key cannot sign");
  // The size is asked for only after the signature is in place, so the buffer holds the finished
  // certificate.
  out.assign(static_cast<std::size_t>(cert.GetSize()), 0);
  cert.Encode(out.data());
  return 0;
}

// A CMS attribute: the type, then a set holding a single value.
Bytes Attribute(const char* type, const Bytes& value) { return seq({oid(type), set({value})}); }

// The CA's signed answer, signed as the provider signs its own messages.
int Answer(const fs::path& pki, char** argv, int argc) {
  const std::string status = argv[3], failInfo = argv[4], transaction = argv[5];
  CaName caName;
  if (int r = ReadCaName(pki, caName); r != 0) return r;
  Bytes certs;
  // Certificates start after OUT at argv[6]. The files are joined byte for byte, so each must
  // already be DER for the set to be readable.
  for (int i = 7; i < argc; ++i) {
    const std::optional<Bytes> cert = ReadFile(argv[i]);
    if (!cert) return Fail(2, "cannot read a certificate");
    certs.insert(certs.end(), cert->begin(), cert->end());
  }
  // The answer has no content of its own: its meaning is in the attributes. Digest and message
  // both use this vector, so they agree.
  const Bytes content;
  const softcsp::Digest32 digest = softcsp::streebog256(content);
  std::vector<Bytes> list{Attribute("1.2.840.113549.1.9.3", oid("1.2.840.113549.1.7.1")),
                          Attribute(kMessageDigest, tlv(0x04, Bytes(digest.begin(), digest.end()))),
                          Attribute("1.2.840.113549.1.9.5", text(0x17, utc_time(std::time(nullptr)))),
                          Attribute("2.16.840.1.113733.1.9.3", text(0x13, status))};
  if (failInfo != "-") list.push_back(Attribute("2.16.840.1.113733.1.9.4", text(0x13, failInfo)));
  if (transaction != "-") list.push_back(Attribute("2.16.840.1.113733.1.9.7", text(0x13, transaction)));
  // DER orders a SET OF by its encoded bytes, which is how vectors of unsigned bytes compare. The
  // length byte usually decides: a one-character status begins 30 11, the content type 30 18 and
  // the digest 30 2F, so the status moves from last to first.
  std::sort(list.begin(), list.end());
  Bytes attributes;
  for (const Bytes& a : list) attributes.insert(attributes.end(), a.begin(), a.end());
  Provider signer("profile://test-ca");
  // Signed under the SET tag 0x31 but stored below under 0xA0, as CMS prescribes. The body must be
  // the same in both, or the signature will not verify.
  const std::optional<Bytes> signature = signer.Sign(tlv(0x31, attributes));
  if (!signature) return Fail(5, "the CA key cannot sign");
  const Bytes digestAlg = seq({oid(softcsp::kOidCmsDigest), tlv(0x05, {})});
  // CMS wants the issuer of the signer's certificate here. The CA's subject fills that place,
  // which fits a self-signed CA certificate.
  const Bytes sid = seq({caName.subject, tlv(0x02, caName.serial)});
  const Bytes signerInfo = seq({tlv(0x02, {1}), sid, digestAlg, tlv(0xA0, attributes),
                                seq({oid(softcsp::kOidCmsSignature), tlv(0x05, {})}), tlv(0x04, *signature)});
  Bytes signedData = cat({tlv(0x02, {1}), set({digestAlg}),
                          seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, tlv(0x04, content))})});
  // The certificate set is optional and is left out when empty. When present it must stand between
  // the content and the signer infos.
  if (!certs.empty()) signedData = cat({signedData, tlv(0xA0, certs)});
  signedData = cat({signedData, set({signerInfo})});
  const Bytes message = seq({oid("1.2.840.113549.1.7.2"), tlv(0xA0, tlv(0x30, signedData))});
  return WriteFile(argv[6], message) ? 0 : Fail(5, "cannot write the answer");
}

// "Error Code:" and "message" at the offsets the client reads them from.
int Body(char** argv) {
  const std::string text = std::string("The request could not be processed.\r\nError Code: ") + argv[2] +
                           "\r\nRequest message: " + argv[3] + "\r\n";
  return WriteFile(argv[4], Bytes(text.begin(), text.end())) ? 0 : Fail(5, "cannot write the body");
}

}  // namespace

int main(int argc, char** argv) {
  // Seven arguments are the least, as the certificates at the end are optional.
  if (argc >= 7 && std::strcmp(argv[1], "answer") == 0) {
    const fs::path pki = argv[2];
    // Set before a Provider is constructed, so that the CA's container is looked for in the PKI
    // folder. A value already in the environment wins. setenv copies the string, so the temporary
    // path may go.
    if (std::getenv(CSP_ROOT_ENV) == nullptr) setenv(CSP_ROOT_ENV, (pki / "containers").c_str(), 1);
    return Answer(pki, argv, argc);
  }
  // Needs neither PKI folder nor key, so it leaves the environment alone.
  if (argc == 5 && std::strcmp(argv[1], "body") == 0) return Body(argv);
  if (argc != 6 || std::strcmp(argv[1], "issue") != 0)
    return Fail(2, "usage: test-ca issue PKI_DIR WRAPPED_REQUEST REQUESTER_CERT OUT_CERT");
  const fs::path pki = argv[2];
  const std::optional<Bytes> wrapped = ReadFile(argv[3]);
  const std::optional<Bytes> requester = ReadFile(argv[4]);
  if (!wrapped || !requester) return Fail(2, "cannot read the inputs");
  if (std::getenv(CSP_ROOT_ENV) == nullptr) setenv(CSP_ROOT_ENV, (pki / "containers").c_str(), 1);
  Bytes request;
  // The order matters: CheckWrapper extracts the request, CheckRequest fills the fields that Issue
  // certifies, and the output is written only after all three return 0.
  if (int r = CheckWrapper(*wrapped, *requester, request); r != 0) return r;
  CheckedRequest checked;
  if (int r = CheckRequest(request, checked); r != 0) return r;
  Bytes cert;
  if (int r = Issue(pki, checked, cert); r != 0) return r;
  if (!WriteFile(argv[5], cert)) return Fail(5, "cannot write the certificate");
  return 0;
}

// TCertStore: finds the certificates and CRLs the CMS engines and the store
// session need. Certificates come from the process-wide cache, from an LDAP
// directory (a user's certificate by DN and serial number or by DN and key
// algorithm OID; CA certificates and CRLs), or, when the directory cannot be
// reached, from "$$Certificate$$..." files on an attached store. What is
// found can be checked by the process-wide verifier. The last certificate
// (or CRL) found or set is the store's current one.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "provider/cert_cache.h"

namespace quenby {

class TLDAPCLIENT;
class TTarnels;

// Result codes of the store (the texts are those of the error catalogue).
enum CertStoreCode : int {
  kStoreArgument = 1,       // missing argument or unusable URL
  kStoreUnreachable = 2,    // the directory cannot be reached
  kStoreSearchFailed = 3,   // the directory search failed
  kStoreNotFound = 5,       // certificate not found
  kStoreBadStructure = 6,   // the certificate structure cannot be read
  kStoreNameTooLong = 7,    // a name of the certificate is 512 bytes or longer
  kStoreNameUnreadable = 8, // a name cannot be turned into text
  kStoreLoadFailed = 11,    // a certificate found failed to load
  kStoreCrlNotFound = 12,
  kStoreNoneValid = 14,     // certificates were found, none is valid now
  kStoreCachedDnDiffers = 15,
};

// How look-ups and SetCertificate treat what they take: 0 take it as it is,
// 7000 take and cache it unverified, anything else verify it first.
inline constexpr int kStoreModePlain = 0;
inline constexpr int kStoreModeVerify = 1;
inline constexpr int kStoreModeUnverified = 7000;

inline constexpr const char kDefaultDirectoryUrl[] = "ldap://localhost:62102";
// The key algorithm OID whose CRL value the directory's "keyOID" selects.
inline constexpr const char kCrlKeyOid[] = "1.3.6.1.4.1.32473.1.2.2";
// Entries read from one directory answer.
inline constexpr int kStoreMaxEntries = 10;

struct CertDetails {
  std::int32_t version = 0;
  std::string subject;  // DN text of the Name
  std::string issuer;
  std::int32_t reserved = 0;
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
  const std::uint8_t* serial = nullptr;
  int serial_length = 0;
  const char* key_algorithm = nullptr;
  const std::uint8_t* key_bits = nullptr;
  int key_bits_length = 0;
  const char* signature_algorithm = nullptr;
  const std::uint8_t* signature = nullptr;
  int signature_length = 0;
  // The subject's text for comparisons (TRDName::ToCompareText).
  std::string subject_compare;
};

using ByteBuffer = std::vector<std::uint8_t>;

class TCertStore {
 public:
  TCertStore();
  ~TCertStore();
  TCertStore(const TCertStore&) = delete;
  TCertStore& operator=(const TCertStore&) = delete;

  // Settings.
  void SetUrl(const char* url);
  void SetLifetime(std::uint32_t seconds);
  int SetProxy(const char* proxy_url);
  int SetProxySettings(int type, const char* host, int port, const char* user, const char* password,
                       const char* exclusions, int dns, int loop, const char* telnet_command);
  void SetTimeout(int seconds);
  void SetSaslFolder(const char* folder);
  int SetTls(const char* key_file, const char* certificate_file, const char* ca_file, const char* ca_folder,
             int verify, int depth);
  void SetPrefetchDn(const char* dn);
  void SetRemoteStore(TTarnels* store) { remote_store_ = store; }
  // Lets the directory clients bind with a password over plain "ldap".
  void SetAllowPlainPassword(bool on);

  // Look-ups: `verify` non-zero checks the certificate with the verifier.
  int FindBySerial(int verify, const char* dn, const std::uint8_t* serial, int serial_length,
                   const std::uint8_t** der, int* length);
  int FindByOid(int verify, const char* dn, const char* oid, const std::uint8_t** der, int* length);
  // The certificate of an issuer (its DER Name) and serial from the
  // process-wide cache, for signers that name no subject: no directory
  // search, whose base would come from the subject. An entry put unverified
  // is checked by the verifier now when `verify`. 0; kStoreArgument;
  // kStoreNotFound; kStoreLoadFailed; the verifier's code.
  int FindByIssuerSerial(int verify, const std::uint8_t* issuer, int issuer_length, const std::uint8_t* serial,
                         int serial_length);
  int GetCrl(const char* url, const std::uint8_t** der, int* length);
  int GetCaCertificate(const char* url, const std::uint8_t** der, int* length);
  int SetCertificate(int mode, const std::uint8_t* der, int length, const std::uint8_t** out, int* out_length);
  int LoadCertificate(const std::uint8_t* der, int length, const std::uint8_t** out, int* out_length) {
    return SetCertificate(kStoreModePlain, der, length, out, out_length);
  }
  int SearchUserCertificates(const std::uint8_t* filter, std::vector<ByteBuffer>& out);
  // Finds the CA certificate that issued `der` in the directory and offers
  // it to the verifier. Failures are silent.
  void LoadCaCertificate(const std::uint8_t* der, int length);

  const CertDetails& details() const { return details_; }
  const std::uint8_t* current() const { return current_.empty() ? nullptr : current_.data(); }
  int current_length() const { return static_cast<int>(current_.size()); }
  const std::string& url() const { return url_; }

 private:
  enum Kind { kKindOid = 2, kKindSerial = 3 };
  int ParseCurrent(const std::uint8_t* der, int length);
  int Find(int verify, const char* dn, int kind, const std::uint8_t* key, int key_length);
  int FindInRemoteStore(int verify, const char* dn, int kind, const std::uint8_t* key, int key_length);
  int ConnectUser();
  int ConnectWithRetry(TLDAPCLIENT& client, const char* url);
  int ReadEntries(TLDAPCLIENT& client, std::vector<ByteBuffer>& values, int* last);
  int Output(const std::uint8_t** der, int* length);
  int CacheCurrent(const char* dn, bool verified);
  void ReleaseCurrent();

  CertDetails details_;
  std::vector<std::uint8_t> current_;
  bool connected_ = false;
  CertCacheEntry cache_entry_;
  TCertificate certificate_;
  std::unique_ptr<TLDAPCLIENT> user_client_;
  std::unique_ptr<TLDAPCLIENT> ca_client_;
  std::string url_ = kDefaultDirectoryUrl;
  std::string prefetch_dn_;
  TTarnels* remote_store_ = nullptr;
  bool allow_plain_password_ = false;
};

// The remote-store file name of a certificate: "$$Certificate$$<dn>$SER$
// <Base64 serial>" (kind 3) or "$$Certificate$$<dn>$OID$<oid>" (kind 2), the
// DN in short form. Empty when the name would hold a path character or
// outgrow 511 bytes.
std::string cert_store_file_name(const char* dn, int kind, const std::uint8_t* key, int key_length);

}  // namespace quenby

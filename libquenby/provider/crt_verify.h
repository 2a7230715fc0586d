// TCrtVerify: the process's one trust anchor. It keeps what it needs of
// the CA certificate (end of validity, signature algorithm, subject key
// identifier, public key), the current CRL and two lists of policy OIDs,
// and checks certificates against them. Signatures are checked by the
// provider in a verify-only context of their own.
//
// Results are 0 or an ExtErrorCode (151 ... 284); the codes of the
// certificate, CRL and extension readers pass through where they arise.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/csp_interface.h"
#include "provider/rw_lock.h"

namespace quenby {

class TCrl;
class TCertificate;

// Code of VerifySignature when the provider lists no algorithm for the
// digest (outside the error catalogue).
inline constexpr int kVrfNoDigestAlgorithm = 171;
// A held CRL is replaced at most this often while it is current.
inline constexpr int64_t kCrlReloadSeconds = 3600;

class TCrtVerify {
 public:
  TCrtVerify();
  ~TCrtVerify();
  TCrtVerify(const TCrtVerify&) = delete;
  TCrtVerify& operator=(const TCrtVerify&) = delete;

  // The CA certificate kept with the signature key of "profile://NAME".
  // Nothing is done while a CA that is still valid is held.
  int SetCaContainer(const char* container);
  int SetCaCertificate(const std::uint8_t* der, int length);
  // check_signature non-zero: the CRL must be signed by the held CA.
  // The data is only read.
  int SetCrl(const std::uint8_t* der, int length, int check_signature);
  // 1 or 0; an expired CA or CRL is dropped.
  int HasCa();
  int HasCrl();
  // selector 0: required policies, otherwise forbidden ones.
  void SetPolicies(int selector, const char* const* oids, int count);
  int CheckCertificate(const std::uint8_t* der, int length);
  // A certificate's signature checked with its own public key.
  int CheckCertificateSignature(const std::uint8_t* der, int length);

  // Held values (time values on the scale of asn1_time_to_time64).
  std::optional<int64_t> CaNotAfter();
  std::string CaSignatureAlgorithm();
  std::optional<int64_t> CrlNextUpdate();

  // The signature over `data` by the key of the public key blob, through
  // the provider's algorithm list; a signature that fails is tried once
  // more with its bytes reversed. 0, 151, 156, 160, 161, 162, 167 or 171.
  static int VerifySignature(const char* signature_oid, const std::uint8_t* data, int data_length,
                             const std::uint8_t* public_key, int public_key_length, const std::uint8_t* signature,
                             int signature_length);

 private:
  struct Ca {
    std::optional<int64_t> not_after;
    std::string signature_oid;
    std::vector<std::uint8_t> key_id;
    std::vector<std::uint8_t> public_key;
  };
  using PolicyList = std::vector<std::optional<std::string>>;

  bool HoldsCa() const;
  bool HoldsCrl() const;
  bool HoldsCaKey() const;
  void DropCa() { ca_ = Ca{}; }
  void DropCrl();
  int LoadCa(const std::uint8_t* der, int length);
  int LoadCrl(const std::uint8_t* der, int length, int check_signature);
  int CheckPolicies(TCertificate& cert);
  int CheckIssuer(TCertificate& cert);
  int CheckRevocation(TCertificate& cert);
  int CheckCrlSignature();

  TRWLock lock_;
  Ca ca_;
  std::unique_ptr<TCrl> crl_;
  std::optional<int64_t> crl_next_update_;
  int64_t last_crl_load_ = 0;  // calendar seconds, 0 when none
  PolicyList required_;
  PolicyList forbidden_;
};

// The digest OID whose algorithm checks a signature of `signature_oid`,
// by the provider's version (parameter 5) and the signature OID.
const char* digest_oid_for_signature(const char* signature_oid, csp_prov_t context);

// The one verifier of the process, made on first use and never destroyed.
TCrtVerify& process_crt_verify();

}  // namespace quenby

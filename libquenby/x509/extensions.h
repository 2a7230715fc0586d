// TExtensions: reader of an X.509 Extensions value (a SEQUENCE of
// Extension: extnID, optional critical BOOLEAN, extnValue OCTET STRING) as
// certificates, CRLs, CRL entries and certificate requests carry it.
//
// Results are 0 or a size on success and negative codes on failure; every
// reader returns -1 while nothing is loaded and -2 when the extension is
// absent. When an extension occurs more than once the last one is read.
// Readers look into an extnValue through a scratch tree, so the loaded DER
// never changes. Pointers and lists handed out stay valid until the next
// successful Parse, the list's release or destruction.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/der_tree.h"

namespace quenby {

inline constexpr const char kOidSubjectKeyId[] = "2.5.29.14";
inline constexpr const char kOidKeyUsage[] = "2.5.29.15";
inline constexpr const char kOidBasicConstraints[] = "2.5.29.19";
inline constexpr const char kOidCrlNumber[] = "2.5.29.20";
inline constexpr const char kOidReasonCode[] = "2.5.29.21";
inline constexpr const char kOidHoldInstruction[] = "2.5.29.23";
inline constexpr const char kOidInvalidityDate[] = "2.5.29.24";
inline constexpr const char kOidDeltaCrlIndicator[] = "2.5.29.27";
inline constexpr const char kOidCertificatePolicies[] = "2.5.29.32";
inline constexpr const char kOidAuthorityKeyId[] = "2.5.29.35";
inline constexpr const char kOidExtKeyUsage[] = "2.5.29.37";

// Buffer sizes of the text readers.
inline constexpr int kHoldInstructionBuffer = 256;
inline constexpr int kInvalidityDateBuffer = 16;

// A time text with a four-digit year: a 13-character UTCTime gets the
// century by the X.509 rule (19 for 50..99, 20 for 00..49), any longer text
// is copied. False, and `out` untouched, when the text and its NUL do not
// fit `out_size` bytes.
bool widen_time_text(std::string_view text, char* out, int out_size);

class TExtensions : public TASN1 {
 public:
  TExtensions();
  virtual ~TExtensions();

  // `buffer` starts with the Extensions SEQUENCE; bytes after it are
  // ignored, none beyond `length` are read. 0, or -1 not one well-formed
  // element, -2 not a SEQUENCE, -3 not minimal DER, -5 an extension is not
  // a SEQUENCE, -6 its field count or critical field is wrong, -7 extnID not
  // an OBJECT IDENTIFIER or extnValue not an OCTET STRING. A failure leaves
  // the object as it was.
  int Parse(const std::uint8_t* buffer, int length);
  bool Loaded() const { return loaded_; }

  bool HasExtension(const char* oid);
  int FindExtension(const char* oid);  // position, -1 absent or not loaded
  bool IsCritical(const char* oid);
  // The extnValue octets (a reference into the tree) and the critical flag.
  int GetExtension(const char* oid, int* critical, const std::uint8_t** value, int* length);
  // extnIDs of all (or of the critical) extensions in order: -2 none, -3 an
  // extension of other than 2 or 3 fields, -4 an extnID not an OID.
  int GetExtensionOids(const char* const** list, int* count);
  void FreeExtensionOids();
  int GetCriticalOids(const char* const** list, int* count);
  void FreeCriticalOids();

  // subjectKeyIdentifier: -3 when the value is not one primitive element.
  int GetSubjectKeyIdSize();
  int GetSubjectKeyId(std::uint8_t* buffer);  // GetSubjectKeyIdSize() bytes
  // authorityKeyIdentifier part 0 keyIdentifier, 1 authorityCertIssuer (as
  // a universal SEQUENCE), 2 authorityCertSerialNumber (as an INTEGER reads).
  int GetAuthorityKeyIdSize(int part);
  int GetAuthorityKeyId(int part, std::uint8_t* buffer);
  int GetKeyUsage(std::uint8_t usage[4]);
  int GetBasicConstraints(int* ca, int* path_length);
  int GetExtKeyUsage(const char* const** list, int* count);
  void FreeExtKeyUsage();
  int GetCrlNumberSize();
  int GetCrlNumber(std::uint8_t* buffer);
  int GetDeltaCrlIndicatorSize();
  int GetDeltaCrlIndicator(std::uint8_t* buffer);
  int GetReasonCode(int* reason);
  int GetHoldInstruction(char* buffer);  // kHoldInstructionBuffer bytes
  int GetInvalidityDate(char* buffer);   // kInvalidityDateBuffer bytes
  int GetCertificatePolicies(const char* const** list, int* count);
  void FreePolicies();

 private:
  // Last extension with this extnID, -1 when absent.
  int Locate(const char* oid);
  // Opens the extnValue of extension `index` in `scratch`, whose cursor
  // then stands on the element holding the value's DER elements.
  void OpenExtension(int index, TASN1& scratch);
  // Size or copy of a one-element value read as asn1_get gives it.
  int ValueElement(const char* oid, std::uint8_t* buffer);
  int OidList(bool critical_only, std::vector<const char*>& out, const char* const** list, int* count);
  void ReleaseLists();

  bool loaded_ = false;
  std::vector<const char*> extension_oids_;
  std::vector<const char*> critical_oids_;
  std::vector<std::string> purposes_;
  std::vector<const char*> purpose_refs_;
  std::vector<std::string> policies_;
  std::vector<const char*> policy_refs_;
};

}  // namespace quenby

// The user's actual certificates: choosing the newest usable pair of the
// container, their remaining validity, their revocation state from the last
// CRL (TPReg::EXCHState and SIGNState) and the names of the pair for the
// settings dialog. GUI thread only; the provider must be bound
// (LoadCspModule).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/csp_interface.h"

// Remaining validity: whole days (toward zero), then hours and minutes.
struct CertRemaining {
  int days = 0;
  int hours = 0;
  int minutes = 0;
};

// Makes the newest usable exchange and signature certificates whose subject
// is the user's (LastClientDN) the container's current keys.
void SelectActualCertificates(csp_prov_t context);

// Selects, then reads the current keys' serial texts and remaining
// validity. Nonzero on success; 0 for a container without keys. A failing
// certificate call throws CertCallError.
int ReadCurrentCertificates(const std::string& container, std::string& exchSerial, std::string& signSerial,
                            CertRemaining& sign, CertRemaining& exch);

struct CertCallError {
  uint32_t code;  // the provider's last error, or 300
};

// The CRL that the library's CRL function saved: "data\current.crl" below
// the work folder, as a program path.
std::string CurrentCrlPath();

// 1 when the check was made (states and flags set for listed serials), 0
// when not (no or damaged CRL, container unreadable): undetermined.
int CheckCertificatesInCrl(const std::string& crlPath, const std::string& container, bool& exchRevoked,
                           bool& signRevoked, CertRemaining& sign, CertRemaining& exch);

// 1 when the user may not work with the current certificates, else 0.
int GetRevState();

// Result codes of ReadCertificatePairName.
inline constexpr int kPairSubjectsDiffer = 501;
inline constexpr int kPairIssuersDiffer = 502;
inline constexpr int kPairReadFailed = 300;

// 0 with the pair's C, O, CN (the signature certificate's) and the issuer
// text "c=..;o=..;cn=..;"; 501 subjects differ, 502 issuers differ;
// otherwise an error code. show: the message box (may be empty).
int ReadCertificatePairName(const std::string& container, std::string& C, std::string& O, std::string& CN,
                            std::string& issuerText, const std::function<void(const std::string&)>& show = {});

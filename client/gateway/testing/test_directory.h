// slapd as the organisation's directory for the gateway's tests: the test
// PKI's parties with their certificates and serials, and its CRL as
// "cn=crl,o=Test Network,c=RU".
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "ldap/testing/slapd_server.h"
#include "provider/testing/test_pki.h"

namespace gateway_testing {

// (common name in UTF-8, PKI party)
using DirectoryPeople = std::vector<std::pair<std::string, std::string>>;

// Starts `slapd` and fills it; false when slapd is missing or does not come
// up (the reason in slapd->error() when it was made).
inline bool StartTestDirectory(std::unique_ptr<ldap_testing::SlapdServer>& slapd,
                               const std::filesystem::path& pki, const DirectoryPeople& people) {
  if (!ldap_testing::SlapdServer::available()) return false;
  const std::string org = "o=Test Network,c=RU";
  slapd = std::make_unique<ldap_testing::SlapdServer>();
  slapd->add_suffix(org);
  if (!slapd->start()) return false;
  auto b64 = [&](const std::string& file) { return quenby::base64_encode(pki_testing::file_bytes(pki / file)); };
  std::string ldif = "dn: " + org + "\nobjectClass: organization\no: Test Network\n\n";
  const auto serials = pki_testing::pki_serials(pki);
  for (const auto& [cn, party] : people) {
    ldif += "dn: cn=" + cn + "," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: " + cn + "\n";
    for (const char* kind : {"signature", "exchange"}) {
      ldif += "serialNumber:: " + quenby::base64_encode(pki_testing::from_hex(serials.at(party + "/" + kind))) + "\n";
      ldif += "userCertificate;binary:: " + b64(party + (kind[0] == 's' ? "-sig.der" : "-exch.der")) + "\n";
    }
    ldif += "\n";
  }
  ldif += "dn: cn=crl," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl\nCRL:: " +
          b64("crl.der") + "\nkeyOID: 1.3.6.1.4.1.32473.1.2.2\n\n";
  return slapd->add(ldif);
}

}  // namespace gateway_testing

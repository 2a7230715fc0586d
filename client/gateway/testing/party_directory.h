// A directory (slapd) for the gateway's and the exchange engine's peer
// tests: the organisation of the test PKI with the named parties'
// signing and exchange certificates and the CRL.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "ldap/testing/slapd_server.h"
#include "provider/testing/test_pki.h"

namespace gateway_testing {

// (common name in UTF-8, party of the test PKI)
using DirectoryParty = std::pair<std::string, std::string>;

inline std::vector<DirectoryParty> AliceAndBob() {
  return {{reinterpret_cast<const char*>(u8"Алиса Иванова"), "alice"},
          {reinterpret_cast<const char*>(u8"Борис Петров"), "bob"}};
}

// The running server, or null with the reason in error.
inline std::unique_ptr<ldap_testing::SlapdServer> StartPartyDirectory(const std::filesystem::path& pki,
                                                                     const std::vector<DirectoryParty>& parties,
                                                                     std::string* error) {
  if (!ldap_testing::SlapdServer::available()) {
    *error = "slapd missing";
    return nullptr;
  }
  auto slapd = std::make_unique<ldap_testing::SlapdServer>();
  const std::string org = "o=Test Network,c=RU";
  slapd->add_suffix(org);
  if (!slapd->start()) {
    *error = slapd->error();
    return nullptr;
  }
  auto b64 = [&](const std::string& file) { return quenby::base64_encode(pki_testing::file_bytes(pki / file)); };
  std::string ldif = "dn: " + org + "\nobjectClass: organization\no: Test Network\n\n";
  const auto serials = pki_testing::pki_serials(pki);
  for (const auto& [cn, party] : parties) {
    ldif += "dn: cn=" + cn + "," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: " + cn + "\n";
    for (const char* kind : {"signature", "exchange"}) {
      ldif += "serialNumber:: " + quenby::base64_encode(pki_testing::from_hex(serials.at(party + "/" + kind))) + "\n";
      ldif += "userCertificate;binary:: " + b64(party + (kind[0] == 's' ? "-sig.der" : "-exch.der")) + "\n";
    }
    ldif += "\n";
  }
  ldif += "dn: cn=crl," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl\nCRL:: " +
          b64("crl.der") + "\nkeyOID: 1.3.6.1.4.1.32473.1.2.2\n\n";
  if (!slapd->add(ldif)) {
    *error = slapd->error();
    return nullptr;
  }
  return slapd;
}

}  // namespace gateway_testing

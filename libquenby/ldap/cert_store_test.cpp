// TCertStore without a directory: the store-file names and the settings.
#include "ldap/cert_store.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

#include <string>
#include <vector>

namespace quenby {
namespace {

TEST(CertStore, FileNamesHoldNoPathCharacters) {
  const std::vector<std::uint8_t> serial = {0xFB, 0xFF, 0x01};  // Base64 "+/8B"
  const std::vector<std::uint8_t> plain = {0x01, 0x02, 0x03};   // "AQID"
  const std::string oid = "1.3.6.1.4.1.32473.1.4.4";
  const auto* oid_bytes = reinterpret_cast<const std::uint8_t*>(oid.data());
  EXPECT_EQ(cert_store_file_name("CN=Ivan;O=Org;C=RU", 3, plain.data(), 3), "$$Certificate$$C=RU;O=Org;CN=Ivan$SER$AQID");
  EXPECT_EQ(cert_store_file_name("C=RU;O=Org;CN=Ivan", 2, oid_bytes, static_cast<int>(oid.size())),
            "$$Certificate$$C=RU;O=Org;CN=Ivan$OID$" + oid);
  // The serial's Base64 may hold "/": the store server knows the file by
  // that name; a local store refuses it as a name by itself.
  const std::string with_slash = cert_store_file_name("C=RU;O=Org;CN=Ivan", 3, serial.data(), 3);
  EXPECT_EQ(with_slash, "$$Certificate$$C=RU;O=Org;CN=Ivan$SER$+/8B");
  EXPECT_FALSE(platform::is_single_component(with_slash));
  struct Case {
    std::string dn;
    int kind;
    std::vector<std::uint8_t> key;
  };
  const Case refused[] = {
      {"C=RU;O=Org;CN=../../x", 3, plain},          // a DN that climbs
      {"C=RU;O=Org;CN=a\\b", 3, plain},             // a DN with "\"
      {"C=RU;O=Org;CN=c:x", 3, plain},              // a DN with ":"
      {"", 3, plain},                               // no DN
      {"C=RU;O=Org;CN=Ivan", 4, plain},             // no such kind
      {"C=RU;O=Org;CN=Ivan", 3, {}},                // no key
      {"C=RU;O=Org;CN=" + std::string(600, 'x'), 3, plain},  // too long
  };
  for (const Case& c : refused)
    EXPECT_EQ(cert_store_file_name(c.dn.c_str(), c.kind, c.key.data(), static_cast<int>(c.key.size())), "") << c.dn;
}

TEST(CertStore, DefaultsAndArguments) {
  TCertStore store;
  EXPECT_EQ(store.url(), "ldap://localhost:62102");
  store.SetUrl(nullptr);
  EXPECT_EQ(store.url(), "ldap://localhost:62102");
  const std::uint8_t* der = nullptr;
  int length = 0;
  const std::uint8_t serial[] = {1};
  EXPECT_EQ(store.FindBySerial(0, nullptr, serial, 1, &der, &length), kStoreArgument);
  EXPECT_EQ(store.FindByOid(0, "C=RU;O=Org;CN=Ivan", nullptr, &der, &length), kStoreArgument);
  EXPECT_EQ(store.GetCrl(nullptr, &der, &length), kStoreArgument);
  EXPECT_EQ(store.GetCrl("no url", &der, &length), kStoreArgument);
  const std::uint8_t junk[] = {0x30, 0x01, 0x00};
  EXPECT_EQ(store.SetCertificate(0, junk, 3, &der, &length), kStoreLoadFailed);
  EXPECT_EQ(store.current(), nullptr);
}

}  // namespace
}  // namespace quenby

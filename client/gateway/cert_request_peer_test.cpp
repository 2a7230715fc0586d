// Requests built by the client's objects, read by the openssl command line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "gateway/cert_request.h"
#include "gateway/extensions.h"
#include "gateway/rd_name.h"
#include "platform/testing/test_support.h"

namespace {

namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A request as the client builds one: subject text, key, template BMPString.
Bytes BuildRequest(const char* subject, std::u16string_view templateName) {
  TRDName name;
  EXPECT_EQ(name.SetText(subject), 0);
  const Bytes nameDer = name.Encoded();
  TCertRequest req;
  req.Init();
  EXPECT_EQ(req.SetSubject(nameDer.data(), static_cast<int>(nameDer.size())), 0);
  Bytes key{0x04, 0x40};
  for (int i = 0; i < 64; ++i) key.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(req.SetPublicKey("1.3.6.1.4.1.32473.1.5.8", key.data(), static_cast<int>(key.size())), 0);
  EXPECT_EQ(req.SetSignatureAlgorithm("1.3.6.1.4.1.32473.1.2.2"), 0);
  TASN1 bmp(0x30);
  const Bytes units = ToBigEndianUtf16(templateName);
  asn1_add(&bmp, 0x1E, static_cast<int>(units.size()), units.data(), ASN1_PATH_END);
  const Bytes bmpDer = bmp.Encoded(std::vector<int>{0});
  TExtensions ext;
  EXPECT_EQ(ext.SetExtensionValue("1.3.6.1.4.1.311.20.2", false, bmpDer.data(), static_cast<int>(bmpDer.size())), 0);
  const Bytes extDer = ext.Encoded();
  EXPECT_EQ(req.SetExtensions(extDer.data(), static_cast<int>(extDer.size())), 0);
  const Bytes sig(64, 0x5A);
  EXPECT_EQ(req.SetSignature(sig.data(), 64), 0);
  return req.Encoded();
}

std::string Asn1Parse(const ts::TempDir& dir, const Bytes& der, const std::vector<std::string>& extra = {}) {
  const auto path = dir.path() / "req.der";
  ts::write_file(path, std::string(der.begin(), der.end()));
  std::vector<std::string> argv{"openssl", "asn1parse", "-i", "-inform", "DER", "-in", path.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::string out;
  EXPECT_EQ(ts::run_program(argv, &out), 0) << out;
  return out;
}

TEST(ClientCertRequestPeer, OpensslReadsTheRequest) {
  if (!ts::have_program("openssl")) GTEST_SKIP() << "openssl missing";
  ts::TempDir dir;
  // "Иванов" in the client's code page; "Пользователь" as template.
  const Bytes der = BuildRequest("C=RU;O=Test Network;CN=\xC8\xE2\xE0\xED\xEE\xE2", u"Пользователь");
  const std::string out = Asn1Parse(dir, der);
  for (const char* line : {"INTEGER           :00", "OBJECT            :commonName",
                           "PRINTABLESTRING   :RU", "PRINTABLESTRING   :Test Network",
                           ":1.3.6.1.4.1.32473.1.5.8", "BIT STRING", "cont [ 0 ]",
                           "OBJECT            :Extension Request", ":1.3.6.1.4.1.32473.1.2.2"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find("UTF8STRING        :" + Utf8(u8"Иванов")), std::string::npos) << out;
  // The template name: a BMPString of UTF-16BE units inside the extnValue.
  const Bytes units = ToBigEndianUtf16(u"Пользователь");
  Bytes bmp{0x1E, static_cast<std::uint8_t>(units.size())};
  bmp.insert(bmp.end(), units.begin(), units.end());
  const std::regex octets(R"((\d+):d=\d+ +hl=2 l= *\d+ prim: +OCTET STRING +\[HEX DUMP\]:([0-9A-F]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, octets)) << out;
  EXPECT_EQ(m[2].str(), Hex(bmp));
  const std::string inner = Asn1Parse(dir, der, {"-strparse", m[1].str()});
  EXPECT_NE(inner.find("l=  24 prim: BMPSTRING"), std::string::npos) << inner;
}

TEST(ClientCertRequestPeer, EmptyTemplateNameIsAnEmptyBmpString) {
  if (!ts::have_program("openssl")) GTEST_SKIP() << "openssl missing";
  ts::TempDir dir;
  const Bytes der = BuildRequest("CN=x", u"");
  const std::string out = Asn1Parse(dir, der);
  EXPECT_NE(out.find("[HEX DUMP]:1E00"), std::string::npos) << out;
  EXPECT_NE(out.find("PRINTABLESTRING   :x"), std::string::npos) << out;
}

}  // namespace

// Selection of the actual certificates, the CRL check and the pair names
// against the built provider, the test PKI's containers and its CRLs.
#include "gateway/cert_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "gateway/cert_reader.h"
#include "gateway/csp_binding.h"
#include "gateway/testing/csp_world.h"
#include "gateway/testing/recording_ui.h"
#include "gateway/testing/test_directory.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

const std::string kDnPrefix = "C=RU;O=Test Network;CN=";

std::string LibraryPath() { return (testing_support::app_dir() / "lib").string() + "\\libquenby.dll"; }

class CertState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(world_.pki.empty());
    serials_ = pki_testing::pki_serials(world_.pki);
    old_reg_ = PReg;
    reg_ = std::make_unique<TPReg>();
    PReg = reg_.get();
    fs::create_directories(world_.dir() / "work" / "data");
    reg_->workDir = platform::program_folder(world_.dir() / "work");
    csp_prov_t verify = 0;
    ASSERT_TRUE(LoadCspModule(&verify));
    CspReleaseContext(verify);
  }
  void TearDown() override {
    PReg = old_reg_;
    reg_.reset();
  }

  std::string serial(const std::string& party_kind) {
    return NormalizeSerialText(serials_[party_kind]);
  }
  // The container's current key serial of a kind, as a fresh context sees it.
  std::string current(const std::string& container, uint32_t spec) {
    csp_prov_t ctx = 0;
    EXPECT_TRUE(Csp().CPAcquireContext(&ctx, container.c_str(), kCspOpenContainer, nullptr));
    csp_key_t key = 0;
    std::string text;
    if (Csp().CPGetUserKey(ctx, spec, &key)) {
      uint8_t id[CSP_KEY_ID_LEN];
      uint32_t len = sizeof id;
      if (Csp().CPGetKeyParam(ctx, key, CSP_KP_KEY_ID, id, &len, 0)) text = CrlSerialToHex({id, len});
    }
    CspReleaseContext(ctx);
    return text;
  }
  void make_current(const std::string& container, const std::string& serial_text) {
    csp_prov_t ctx = 0;
    ASSERT_TRUE(Csp().CPAcquireContext(&ctx, container.c_str(), kCspOpenContainer, nullptr));
    for (const csp_key_record& r : CspKeyRecords(ctx)) {
      if (NormalizeSerialText(CspSerialText(r)) == serial_text) {
        EXPECT_TRUE(Csp().CPSetKeyParam(ctx, r.key, CSP_KP_MAKE_CURRENT, nullptr, 0));
      }
    }
    CspReleaseContext(ctx);
  }
  void select(const std::string& container) {
    csp_prov_t ctx = 0;
    ASSERT_TRUE(Csp().CPAcquireContext(&ctx, container.c_str(), kCspOpenContainer, nullptr));
    SelectActualCertificates(ctx);
    CspReleaseContext(ctx);
  }
  void use_crl(const std::string& file) {
    fs::copy_file(world_.pki / file, world_.dir() / "work" / "data" / "current.crl",
                  fs::copy_options::overwrite_existing);
  }

  // The table of states that the test PKI's CRL gives, read from
  // data\current.crl.
  void ExpectRevocationTable() {
    struct Case {
      const char* party;
      const char* cn;
      int can_req;
      int check, sign_state, exch_state;
      bool sign_revoked;
      int rev_state;
    };
    const Case cases[] = {
        {"revoked", "Отозванный", 0, 1, 1, 100, true, 1},     // keyCompromise
        {"removed", "Возвращённый", 0, 1, 8, 100, true, 0},   // removeFromCRL
        {"noreason", "Без причины", 0, 1, 0, 100, true, 1},   // no reason code: unspecified
        {"alice", "Алиса Иванова", 0, 1, 100, 100, false, 0},  // not listed
        {"alice", "Алиса Иванова", 2, 1, 100, 100, false, 1},  // a new certificate must be requested
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.party) + " CanReq " + std::to_string(c.can_req));
      reg_->LastClientDN = kDnPrefix + c.cn;
      reg_->CanReq = c.can_req;
      reg_->EXCHState = reg_->SIGNState = 100;  // as CArch::SetVerify leaves them
      bool exch_revoked = true, sign_revoked = !c.sign_revoked;
      CertRemaining sign, exch;
      EXPECT_EQ(CheckCertificatesInCrl(CurrentCrlPath(), c.party, exch_revoked, sign_revoked, sign, exch), c.check);
      EXPECT_EQ(reg_->SIGNState, c.sign_state);
      EXPECT_EQ(reg_->EXCHState, c.exch_state);
      EXPECT_EQ(sign_revoked, c.sign_revoked);
      EXPECT_FALSE(exch_revoked);
      EXPECT_EQ(GetRevState(), c.rev_state);
      // Two years of validity from an hour ago.
      EXPECT_GE(sign.days, 728);
      EXPECT_LE(sign.days, 731);
      EXPECT_EQ(exch.days, sign.days);
    }
  }

  csp_testing::CspWorld world_;
  std::map<std::string, std::string> serials_;
  std::unique_ptr<TPReg> reg_;
  TPReg* old_reg_ = nullptr;
};

TEST_F(CertState, SelectionTakesTheNewestPairOfTheUsersExactName) {
  const std::string pending = NormalizeSerialText(testing_support::read_file(world_.pki / "renewal-pending.id").substr(0, 64));
  // Before: the pending key and the case variant's exchange key are current.
  ASSERT_EQ(current("renewal", CSP_AT_SIGNATURE), pending);
  ASSERT_EQ(current("renewal", CSP_AT_KEYEXCHANGE), serial("renewal-case/exchange"));

  // A Cyrillic common name in Windows-1251; the pair made first has the
  // newer start of validity and wins over the older one made later; the
  // variant in other case and the pending key are never taken.
  reg_->LastClientDN = kDnPrefix + "Роман Обновлённый";
  select("renewal");
  EXPECT_EQ(current("renewal", CSP_AT_SIGNATURE), serial("renewal-new/signature"));
  EXPECT_EQ(current("renewal", CSP_AT_KEYEXCHANGE), serial("renewal-new/exchange"));

  // The variant's own name chooses the variant.
  reg_->LastClientDN = kDnPrefix + "роман обновлённый";
  select("renewal");
  EXPECT_EQ(current("renewal", CSP_AT_SIGNATURE), serial("renewal-case/signature"));

  // A name that matches nothing leaves the current keys as they are.
  reg_->LastClientDN = kDnPrefix + "Никто";
  select("renewal");
  EXPECT_EQ(current("renewal", CSP_AT_SIGNATURE), serial("renewal-case/signature"));
  reg_->LastClientDN = "not a name";
  select("renewal");
  EXPECT_EQ(current("renewal", CSP_AT_KEYEXCHANGE), serial("renewal-case/exchange"));
}

TEST_F(CertState, SelectionTieGoesToTheLaterSlot) {
  make_current("tie", serial("tie-first/signature"));
  make_current("tie", serial("tie-first/exchange"));
  ASSERT_EQ(current("tie", CSP_AT_SIGNATURE), serial("tie-first/signature"));
  reg_->LastClientDN = kDnPrefix + "Тимур Равный";
  select("tie");
  EXPECT_EQ(current("tie", CSP_AT_SIGNATURE), serial("tie-second/signature"));
  EXPECT_EQ(current("tie", CSP_AT_KEYEXCHANGE), serial("tie-second/exchange"));
}

TEST_F(CertState, RevocationTable) {
  use_crl("crl.der");
  ExpectRevocationTable();
}

TEST_F(CertState, RevocationTableWithTheCrlFetchedFromTheDirectory) {
  std::unique_ptr<ldap_testing::SlapdServer> slapd;
  ASSERT_TRUE(gateway_testing::StartTestDirectory(slapd, world_.pki, {})) << (slapd ? slapd->error() : "slapd missing");
  TGatewaySettings settings;
  settings.workDir = reg_->workDir;
  settings.LastClientCont = "alice";
  settings.LastClientDN = kDnPrefix + "Алиса Иванова";
  settings.SSAdress = "127.0.0.1";
  settings.SSPort = slapd->port();
  settings.CRL = "cn=crl,o=Test%20Network,c=RU";
  const fs::path written = world_.dir() / "work" / "data" / "current.crl";
  ASSERT_FALSE(fs::exists(written));
  {
    auto gateway = MakeGateway(LibraryPath(), &NullGatewayUi(), &settings);
    ASSERT_TRUE(gateway->Bound());
    gateway->SetVerify();
    ASSERT_EQ(gateway->LastResult, 0);
  }
  ASSERT_EQ(testing_support::read_file(written), testing_support::read_file(world_.pki / "crl.der"));
  ExpectRevocationTable();
}

TEST_F(CertState, UndeterminedWithoutAUsableCrlOrKeys) {
  reg_->LastClientDN = kDnPrefix + "Отозванный";
  bool exch_revoked = false, sign_revoked = false;
  CertRemaining sign, exch;
  // No CRL file, a damaged one, one cut short.
  EXPECT_EQ(CheckCertificatesInCrl(CurrentCrlPath(), "revoked", exch_revoked, sign_revoked, sign, exch), 0);
  testing_support::write_file(world_.dir() / "work" / "data" / "current.crl", "not a CRL");
  EXPECT_EQ(CheckCertificatesInCrl(CurrentCrlPath(), "revoked", exch_revoked, sign_revoked, sign, exch), 0);
  const std::string whole = testing_support::read_file(world_.pki / "crl.der");
  testing_support::write_file(world_.dir() / "work" / "data" / "current.crl", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(CheckCertificatesInCrl(CurrentCrlPath(), "revoked", exch_revoked, sign_revoked, sign, exch), 0);
  EXPECT_EQ(reg_->SIGNState, 100);

  // A container without keys and one that does not exist.
  use_crl("crl.der");
  csp_prov_t made = 0;
  ASSERT_TRUE(Csp().CPAcquireContext(&made, "profile://keyless", CSP_NEW_KEYSET, nullptr));
  CspReleaseContext(made);
  EXPECT_EQ(CheckCertificatesInCrl(CurrentCrlPath(), "keyless", exch_revoked, sign_revoked, sign, exch), 0);
  EXPECT_EQ(CheckCertificatesInCrl(CurrentCrlPath(), "no-such", exch_revoked, sign_revoked, sign, exch), 0);
  EXPECT_EQ(GetRevState(), 0);
}

TEST_F(CertState, PairNames) {
  reg_->LastClientDN = kDnPrefix + "Алиса Иванова";
  std::vector<std::string> shown;
  const auto show = [&](const std::string& t) { shown.push_back(t); };
  std::string c, o, cn, issuer;
  EXPECT_EQ(ReadCertificatePairName("alice", c, o, cn, issuer, show), 0);
  EXPECT_EQ(c, "RU");
  EXPECT_EQ(o, "Test Network");
  EXPECT_EQ(cn, "Алиса Иванова");
  EXPECT_EQ(issuer, "c=RU;o=Test Network;cn=Тестовый удостоверяющий центр;");
  EXPECT_TRUE(shown.empty());

  // Subjects differ: 501, the issuer text still written.
  reg_->LastClientDN.clear();
  c = o = cn = issuer = "";
  EXPECT_EQ(ReadCertificatePairName("mixed", c, o, cn, issuer, show), kPairSubjectsDiffer);
  EXPECT_EQ(cn, "");
  EXPECT_EQ(issuer, "c=RU;o=Test Network;cn=Тестовый удостоверяющий центр;");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Имена пары актуальных сертификатов не совпадают.");

  // Issuers differ: 502, the names still copied.
  shown.clear();
  issuer.clear();
  EXPECT_EQ(ReadCertificatePairName("otherca", c, o, cn, issuer, show), kPairIssuersDiffer);
  EXPECT_EQ(cn, "Олег Чужой");
  EXPECT_EQ(issuer, "");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Имена СОС пары актуальных сертификатов не совпадают.");

  // A container that cannot be opened: the provider's code, shown.
  shown.clear();
  const int rc = ReadCertificatePairName("no-such", c, o, cn, issuer, show);
  EXPECT_NE(rc, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Ошибка чтения сертификата пользователя (" + std::to_string(rc) + ")");
}

}  // namespace

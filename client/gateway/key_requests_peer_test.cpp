// New key pairs and their wrapped requests on a copy of the test PKI's
// containers, issued by the test CA step and attached with csp-tool.
#include "gateway/key_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "gateway/asn1_tree.h"
#include "gateway/csp_binding.h"
#include "gateway/gateway_log.h"
#include "gateway/testing/csp_world.h"
#include "quenby.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

// Upper case without separators, because the results are looked up among CspSerialText's texts and
// passed to csp-tool as --id. The byte 0x0A gives "0A".
std::string Hex(const std::uint8_t* data, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Runs the code against the container "alice" of the world's PKI, with a settings record of its
// own and the log lines captured. The helpers read the container's state through fresh contexts
// and run the command-line tools, so the results are judged by more than the return code.
class KeyRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(world_.pki.empty());
    // CreateKeyPairRequests takes its settings from the global PReg, so the fixture swaps in its
    // own record and keeps the former one for TearDown.
    old_reg_ = PReg;
    reg_ = std::make_unique<TPReg>();
    PReg = reg_.get();
    reg_->LastClientCont = "alice";
    reg_->LastClientDN = "C=RU;O=Test Network;CN=Алиса Иванова";
    reg_->STPL = "Пользователь";
    reg_->ETPL = "Exchange";
    csp_prov_t verify = 0;
    ASSERT_TRUE(LoadCspModule(&verify));
    CspReleaseContext(verify);
    // The level becomes the first character of the stored line: 'I' and "SIGN TEMPL - x" are found
    // as "ISIGN TEMPL - x".
    SetGatewayLogSink([this](bool, char level, const std::string& text) { log_.push_back(level + text); });
  }
  void TearDown() override {
    // The sink captures this fixture and must be gone before it is destroyed. PReg is likewise
    // turned back before the record it points to is freed.
    SetGatewayLogSink({});
    PReg = old_reg_;
    reg_.reset();
  }

  // Serial texts of the container's keys: current ones and pending ones.
  std::map<std::string, csp_key_record> Records(std::vector<csp_key_record>& keep, csp_prov_t& ctx) {
    // The context stays open and goes back through ctx; the caller has to release it before
    // calling again with the same variable, or the handle is lost.
    EXPECT_TRUE(Csp().CPAcquireContext(&ctx, "alice", kCspOpenContainer, nullptr));
    keep = CspKeyRecords(ctx);
    std::map<std::string, csp_key_record> out;
    for (const auto& r : keep) out[CspSerialText(r)] = r;
    return out;
  }
  // The identifier of the key now current for this kind, or an empty text when there is no such
  // key or its identifier cannot be read.
  std::string Current(std::uint32_t spec) {
    csp_prov_t ctx = 0;
    EXPECT_TRUE(Csp().CPAcquireContext(&ctx, "alice", kCspOpenContainer, nullptr));
    csp_key_t key = 0;
    std::string text;
    if (Csp().CPGetUserKey(ctx, spec, &key)) {
      std::uint8_t id[CSP_KEY_ID_LEN];
      std::uint32_t len = sizeof id;
      if (Csp().CPGetKeyParam(ctx, key, CSP_KP_KEY_ID, id, &len, 0)) text = Hex(id, len);
    }
    CspReleaseContext(ctx);
    return text;
  }
  // Returns the tool's exit code and keeps its output for the failure messages. The tests expect 0
  // for an issued certificate, 3 for a bad outer signature or the wrong requester, and 4 for a bad
  // signature inside the request.
  int TestCa(const Bytes& wrapped, const std::string& requester, const fs::path& out) {
    const fs::path in = world_.dir() / "wrapped.der";
    ts::write_file(in, std::string(wrapped.begin(), wrapped.end()));
    std::string text;
    const int rc = ts::run_program({(pki_testing::bin_dir() / "test-ca").string(), "issue", world_.pki.string(),
                                    in.string(), (world_.pki / requester).string(), out.string()},
                                   &text);
    last_output_ = text;
    return rc;
  }
  int Attach(const std::string& kind, const fs::path& cert, const std::string& id) {
    std::string text;
    return ts::run_program(
        {(pki_testing::bin_dir() / "csp-tool").string(), "attach", "alice", kind, cert.string(), "--id", id}, &text);
  }
  // The request embedded in a wrapped one, wrapped again by alice's
  // current signature key after `change` altered it.
  Bytes Rewrapped(const Bytes& wrapped, void (*change)(Bytes&)) {
    TASN1 tree(0x30);
    EXPECT_EQ(asn1_parse(&tree, wrapped.data(), static_cast<int>(wrapped.size()), ASN1_PATH_END), 0);
    const void* content = nullptr;
    int length = 0;
    // The path follows the CMS structure: 1 is the [0] content of ContentInfo, 0 the SignedData, 2
    // its encapsulated content info, 1 the [0] in that, and 0 the OCTET STRING with the request.
    EXPECT_EQ(asn1_get(&tree, nullptr, nullptr, &length, &content, 1, 0, 2, 1, 0, ASN1_PATH_END), 0);
    Bytes request(static_cast<const std::uint8_t*>(content), static_cast<const std::uint8_t*>(content) + length);
    change(request);
    const CspEntryPoints& f = Csp();
    csp_prov_t ctx = 0;
    csp_hash_t hash = 0;
    EXPECT_TRUE(f.CPAcquireContext(&ctx, "alice", kCspOpenContainer, nullptr));
    // Taken after the change, so a callback may also alter the length.
    const auto n = static_cast<std::uint32_t>(request.size());
    EXPECT_TRUE(f.CPCreateHash(ctx, CSP_ALG_STREEBOG_256, 0, 0, &hash));
    EXPECT_TRUE(f.CPSetHashParam(ctx, hash, CSP_HP_EMBED_LENGTH, reinterpret_cast<const std::uint8_t*>(&n), 0));
    EXPECT_TRUE(f.CPSetHashParam(ctx, hash, CSP_HP_EMBED_DATA, request.data(), 0));
    Bytes out(kRequestBufferSize);
    std::uint32_t size = kRequestBufferSize;
    // Selects the key by kind only, so this relies on the old signature key still being current
    // after CreateKeyPairRequests.
    EXPECT_TRUE(f.CPSignHash(ctx, hash, CSP_AT_SIGNATURE, nullptr, CSP_SIGN_EMBED_DATA, out.data(), &size));
    out.resize(size);
    f.CPDestroyHash(ctx, hash);
    CspReleaseContext(ctx);
    return out;
  }

  csp_testing::CspWorld world_;
  std::unique_ptr<TPReg> reg_;
  TPReg* old_reg_ = nullptr;
  std::vector<std::string> log_;
  std::string last_output_;
};

TEST_F(KeyRequests, NewPendingKeysWithRequestsTheTestCaIssues) {
  // Read before the call, which makes the new exchange key current; afterwards the old exchange
  // identifier could no longer be had this way.
  const std::string oldSign = Current(CSP_AT_SIGNATURE), oldExch = Current(CSP_AT_KEYEXCHANGE);
  ASSERT_FALSE(oldSign.empty());
  Bytes signBuf(kRequestBufferSize), exchBuf(kRequestBufferSize), signSerial(40), exchSerial(40);
  RequestOutput signReq{signBuf}, exchReq{exchBuf}, signId{signSerial}, exchId{exchSerial};
  ASSERT_EQ(CreateKeyPairRequests(signReq, exchReq, signId, exchId), 0) << ::testing::PrintToString(log_);
  ASSERT_EQ(signId.length, CSP_KEY_ID_LEN);
  ASSERT_EQ(exchId.length, CSP_KEY_ID_LEN);
  const std::string newSign = Hex(signSerial.data(), 32), newExch = Hex(exchSerial.data(), 32);
  const Bytes signWrapped(signBuf.begin(), signBuf.begin() + signReq.length);
  const Bytes exchWrapped(exchBuf.begin(), exchBuf.begin() + exchReq.length);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "ISIGN TEMPL - Пользователь"), log_.end());

  // Two pending keys with the serials given; the old signature key and the
  // new exchange key are current.
  std::vector<csp_key_record> keep;
  csp_prov_t ctx = 0;
  auto records = Records(keep, ctx);
  ASSERT_TRUE(records.count(newSign) && records.count(newExch));
  EXPECT_EQ(records[newSign].status, CSP_KEY_STATUS_PENDING);
  EXPECT_EQ(records[newSign].kind, CSP_ALG_GOST_SIGN);
  EXPECT_EQ(records[newExch].status, CSP_KEY_STATUS_PENDING);
  EXPECT_EQ(records[newExch].kind, CSP_ALG_GOST_EXCHANGE);
  CspReleaseContext(ctx);
  // Wrapping the last request made the old signature key current again. Nothing does the same for
  // the exchange kind, so the key that signed its own request stays current.
  EXPECT_EQ(Current(CSP_AT_SIGNATURE), oldSign);
  EXPECT_EQ(Current(CSP_AT_KEYEXCHANGE), newExch);

  // The transaction identifier of each wrapped request.
  for (const Bytes* w : {&signWrapped, &exchWrapped}) {
    char text[QUENBY_CMS_ATTRIBUTE_SIZE] = {};
    int32_t length = 0;
    ASSERT_EQ(qGetCmsAttribute(w->data(), static_cast<int32_t>(w->size()), kOidTransactionIdAttr, text, &length), 0);
    EXPECT_EQ(length, 64);
  }

  // The test CA issues both; each certificate attaches to its pending key only.
  const fs::path signCert = world_.dir() / "new-sig.der", exchCert = world_.dir() / "new-exch.der";
  ASSERT_EQ(TestCa(signWrapped, "alice-sig.der", signCert), 0) << last_output_;
  ASSERT_EQ(TestCa(exchWrapped, "alice-sig.der", exchCert), 0) << last_output_;
  // The refusals come first, while both new keys are still pending: an old signature key, the
  // wrong kind, and an old exchange key. Only then do the matching pairs succeed.
  EXPECT_NE(Attach("signature", signCert, oldSign), 0);
  EXPECT_NE(Attach("exchange", signCert, newExch), 0);
  EXPECT_NE(Attach("exchange", exchCert, oldExch), 0);
  EXPECT_EQ(Attach("signature", signCert, newSign), 0);
  EXPECT_EQ(Attach("exchange", exchCert, newExch), 0);
  // Serial = key identifier; the exchange key's algorithm is the one the library looks for.
  const Bytes issued = pki_testing::file_bytes(exchCert);
  EXPECT_NE(std::search(issued.begin(), issued.end(), exchSerial.begin(), exchSerial.begin() + 32), issued.end());
  std::string parsed;
  ASSERT_EQ(ts::run_program({"openssl", "asn1parse", "-inform", "DER", "-in", exchCert.string()}, &parsed), 0);
  // The request names kOidExchangeKeyAlg, yet the issued certificate must carry a different
  // identifier and no trace of the requested one. The colon is how asn1parse introduces an
  // object's value.
  EXPECT_NE(parsed.find(":1.3.6.1.4.1.32473.1.4.4"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find(":1.3.6.1.4.1.32473.1.8.8"), std::string::npos) << parsed;
  records = Records(keep, ctx);
  EXPECT_EQ(records[newSign].status, CSP_KEY_STATUS_READY);
  EXPECT_EQ(records[newExch].status, CSP_KEY_STATUS_READY);
  CspReleaseContext(ctx);

  // A changed byte in either signature is refused; a wrong requester too.
  Bytes outer = signWrapped;
  // The signature value comes last in the encoding, so flipping one bit there leaves the structure
  // readable and spoils only the signature.
  outer.back() ^= 1;
  EXPECT_EQ(TestCa(outer, "alice-sig.der", world_.dir() / "x.der"), 3) << last_output_;
  EXPECT_EQ(TestCa(signWrapped, "bob-sig.der", world_.dir() / "x.der"), 3) << last_output_;
  // Wrapped anew after the change, so the outer signature is valid and only the request's own one
  // fails, hence 4 and not 3.
  const Bytes inner = Rewrapped(exchWrapped, [](Bytes& r) { r.back() ^= 1; });
  EXPECT_EQ(TestCa(inner, "alice-sig.der", world_.dir() / "x.der"), 4) << last_output_;
  // The counterpart to the case above: an unaltered request passes, so the refusal there comes
  // from the changed byte and not from the rewrapping.
  const Bytes same = Rewrapped(exchWrapped, [](Bytes&) {});
  EXPECT_EQ(TestCa(same, "alice-sig.der", world_.dir() / "x.der"), 0) << last_output_;
  EXPECT_FALSE(fs::exists(world_.dir() / "x.der.part"));
}

TEST_F(KeyRequests, SmallOutputsGetTheErrorAndStayUntouched) {
  // Only exchBuf is too small. The signature request would fit and is copied first, so signBuf
  // would show a copy made before all sizes were tested.
  Bytes signBuf(kRequestBufferSize), exchBuf(100, 0xEE), signSerial(40), exchSerial(40);
  RequestOutput signReq{signBuf}, exchReq{exchBuf}, signId{signSerial}, exchId{exchSerial};
  EXPECT_EQ(CreateKeyPairRequests(signReq, exchReq, signId, exchId), static_cast<int>(kOutputTooSmall));
  EXPECT_EQ(exchBuf, Bytes(100, 0xEE));
  EXPECT_EQ(signBuf, Bytes(kRequestBufferSize, 0));
  EXPECT_EQ(signReq.length, 0u);
  // A container that cannot be opened fails with the provider's error.
  reg_->LastClientCont = "no-such-container";
  RequestOutput a{signBuf}, b{signBuf}, c{signSerial}, d{exchSerial};
  EXPECT_NE(CreateKeyPairRequests(a, b, c, d), 0);
  // Only the start is compared because the error code follows. The line expected is that of the
  // second step: acquiring the context passes even for this name, and fetching the signature key
  // fails.
  EXPECT_NE(std::find_if(log_.begin(), log_.end(), [](const std::string& l) { return l.rfind("Eerror CPGetUserKey [AT_SIGNATURE] - ", 0) == 0; }),
            log_.end());
}

}  // namespace

// The certificate status lines and the answer readers, without a provider.
#include "exchange/cert_answer.h"

#include <gtest/gtest.h>

#include "exchange/cert_answer_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one DER element. Content below 128 octets gets a single length octet; anything longer
// gets 0x82 and two octets, so content must stay below 65536 octets.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The starting point for the cases: both certificates have the given days, 3 hours and 4 minutes
// left, nothing is revoked and no request is open. Each case then changes only what it is about.
TCertStateInput Valid(int days) {
  TCertStateInput in;
  in.checked = true;
  in.exch = {days, 3, 4};
  in.sign = {days, 3, 4};
  return in;
}

}  // namespace

TEST(CertStateLines, RulesInTheirOrderAndTheRequestState) {
  struct Case {
    const char* what;
    TCertStateInput in;
    std::string exch, sign;
    bool exchRed, signRed;
    int canReq;
    bool warn;
  };
  const std::string exchValid = "Срок действия сертификата на ключевой обмен : 100 д., 3 ч., 4 м.";
  const std::string signValid = "Срок действия сертификата на подпись : 100 д., 3 ч., 4 м.";
  std::vector<Case> cases;
  cases.push_back({"both valid", Valid(100), exchValid, signValid, false, false, 0, false});
  {
    // An empty remaining time stands for an expired certificate. Revocation is set as well, and
    // its text must win. The signature certificate still has 3 hours, so it is not expired but
    // does cause the warning.
    TCertStateInput in = Valid(0);
    in.exch = {};
    in.exchRevoked = true;
    in.exchState = 1;
    cases.push_back({"revoked and expired shows revocation", in, "Сертификат на ключевой обмен отозван",
                     "Срок действия сертификата на подпись : 0 д., 3 ч., 4 м.", true, true, 1, true});
  }
  {
    TCertStateInput in = Valid(100);
    // The revoked flag alone is not decisive; the state given with it can cancel it.
    in.exchRevoked = true;
    in.exchState = 8;  // removeFromCRL: not revoked any more
    cases.push_back({"removed from the CRL", in, exchValid, signValid, false, false, 0, false});
  }
  {
    TCertStateInput in = Valid(100);
    // The two lines are judged separately, each with its own reason, and neither an expired nor a
    // revoked certificate raises the expiry warning.
    in.exch = {};
    in.signRevoked = true;
    in.signState = 0;
    cases.push_back({"expired exchange, revoked signature", in, "Сертификат на ключевой обмен просрочен",
                     "Сертификат на подпись отозван", true, true, 1, false});
  }
  {
    TCertStateInput in = Valid(100);
    // With only the signature certificate unusable canReq is 2, whereas the cases with an unusable
    // exchange certificate give 1.
    in.sign = {};
    cases.push_back({"expired signature", in, exchValid, "Сертификат на подпись просрочен", false, true, 2, false});
  }
  {
    TCertStateInput in = Valid(100);
    // An open request replaces the validity text and turns the line red, even though the
    // certificates are good for another 100 days.
    in.exchReqState = 1;
    in.signReqState = 3;
    cases.push_back({"sent and in processing", in, "Статус сертификата на ключевой обмен : Запрос отправлен",
                     "Статус сертификата на подпись : Запрос в обработке", true, true, 1, false});
  }
  {
    TCertStateInput in = Valid(100);
    in.exchReqState = 2;
    // The error types differ between the two requests, so a mix-up of types or codes would show in
    // the texts.
    in.exchReqErrType = 1;
    in.exchReqErrCode = 2;
    in.signReqState = 2;
    in.signReqErrType = 2;
    in.signReqErrCode = 17;
    cases.push_back(
        {"failed twice", in,
         "Статус сертификата на ключевой обмен : Ошибка УЦ при обработке запроса на смену сертификата (2)",
         "Статус сертификата на подпись : Ошибка Орбиск2 при обработке запроса на смену сертификата (17)", true, true,
         4, false});
  }
  {
    TCertStateInput in = Valid(30);
    in.autoSendPos = 4;  // 4 * 5 + 10 = 30
    cases.push_back({"30 days with position 4 warns", in,
                     "Срок действия сертификата на ключевой обмен : 30 д., 3 ч., 4 м.",
                     "Срок действия сертификата на подпись : 30 д., 3 ч., 4 м.", true, true, 0, true});
    // One day above the limit of 30, which shows that the limit itself still belongs to the
    // warning range.
    in.exch.days = in.sign.days = 31;
    cases.push_back({"31 days with position 4 does not", in,
                     "Срок действия сертификата на ключевой обмен : 31 д., 3 ч., 4 м.",
                     "Срок действия сертификата на подпись : 31 д., 3 ч., 4 м.", false, false, 0, false});
  }
  {
    TCertStateInput in = Valid(100);
    // The lines stay the same when the check gave no result; only canReq differs from the first
    // case, 4 instead of 0.
    in.checked = false;
    cases.push_back({"undetermined", in, exchValid, signValid, false, false, 4, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TCertStateView v = EvaluateCertState(c.in);
    EXPECT_EQ(v.exchText, c.exch);
    EXPECT_EQ(v.signText, c.sign);
    EXPECT_EQ(v.exchRed, c.exchRed);
    EXPECT_EQ(v.signRed, c.signRed);
    EXPECT_EQ(v.canReq, c.canReq);
    EXPECT_EQ(v.warn, c.warn);
  }
  TCertStateInput in = Valid(30);
  in.autoSendPos = 4;
  // The exchange certificate has 25 days and the signature 30, so the hint must name the smaller
  // number.
  in.exch.days = 25;
  EXPECT_EQ(EvaluateCertState(in).warnHint, "Срок действия сертификатов истекает. Осталось 25д.");
}

TEST(CertAnswerBody, ErrorCodeAndReferenceAtTheirOffsets) {
  const std::string ref = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string text;
    std::optional<int> code;
    std::string reference;
  };
  // The case with a NUL passes its length explicitly, as the literal would otherwise end there: 14
  // characters up to the line feed, the NUL, and 9 for "message: " make 24.
  const Case cases[] = {
      {"Failed.\r\nError Code: 17\r\nRequest message: " + ref + "\r\n", 17, ref},
      {"Error Code: 5\nmessage: " + ref, 5, ref},
      {"Error Code: 5", std::nullopt, ""},                  // no end of line
      {"Error Code:", std::nullopt, ""},                    // shorter than its offset
      {"Error Code: x\n", std::nullopt, ""},
      {"message: " + ref.substr(0, 31), std::nullopt, ""},  // a cut reference
      {"message", std::nullopt, ""},
      {std::string("Error Code: 3\n\0message: ", 24) + ref, 3, ""},  // nothing after a NUL
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TAnswerBody body = ParseAnswerBody(c.text);
    EXPECT_EQ(body.errorCode, c.code);
    EXPECT_EQ(body.reference, c.reference);
  }
}

TEST(CertAnswerReader, CertificateSetAndSerials) {
  // The first certificate has a version field before its serial and the second has none, so both
  // forms are read. Only the parts the reader looks at are realistic.
  const Bytes cert1 = Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x02, {2})), Tlv(0x02, {0x01, 0x23})})),
                                     Tlv(0x30, {}), Tlv(0x03, {0})}));
  const Bytes cert2 = Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x02, {0x45})})), Tlv(0x30, {}), Tlv(0x03, {0})}));
  const Bytes signedOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  // Wraps a certificate set in the nesting that the reader walks through. With no certificates the
  // set is left out altogether, not written as an empty element.
  const auto message = [&](const Bytes& certs) {
    Bytes sd = Cat({Tlv(0x02, {1}), Tlv(0x31, {}), Tlv(0x30, Tlv(0x06, {1}))});
    if (!certs.empty()) sd = Cat({sd, Tlv(0xA0, certs)});
    sd = Cat({sd, Tlv(0x31, {})});
    return Tlv(0x30, Cat({signedOid, Tlv(0xA0, Tlv(0x30, sd))}));
  };
  const Bytes cms = message(Cat({cert1, cert2}));
  const auto certs = AnswerCertificates(cms);
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0], cert1);
  EXPECT_EQ(CertificateSerial(certs[0]), (Bytes{0x01, 0x23}));
  EXPECT_EQ(CertificateSerial(certs[1]), (Bytes{0x45}));
  EXPECT_TRUE(AnswerCertificates(message({})).empty());
  // The outer length covers the whole message, so every shorter prefix must give nothing, not the
  // certificates that happen to be complete.
  for (size_t k = 0; k < cms.size(); ++k) EXPECT_TRUE(AnswerCertificates(std::span(cms).first(k)).empty()) << k;
  Bytes other = cms;
  // The outer header takes 2 octets and the identifier element 11, so index 12 is the identifier's
  // last octet. Flipping its low bit turns 02 into 03.
  other[12] ^= 1;  // not a SignedData
  EXPECT_TRUE(AnswerCertificates(other).empty());
  // The header promises five octets of content but only one follows.
  EXPECT_TRUE(CertificateSerial(Bytes{0x30, 0x05, 0x30}).empty());
}

// The CMS, trust and CRL exports through the built library: argument and
// input-form checks, CRL files, and handles that are not the library's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/testing/test_support.h"
#include "quenby.h"

namespace fs = std::filesystem;

namespace {

// The function-local static opens the module on the first call and nothing closes it, so addresses
// bound by one test stay valid for the next. A failed open is remembered too: later calls return
// the same null without another try.
void* library() {
  static void* lib = dlopen(platform::module_path("lib\\libquenby.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  return lib;
}

// Reports a missing symbol as a non-fatal failure that carries its name, then returns null. The
// test of library() comes first because on Linux dlsym takes a null handle as the default search
// scope and could find a symbol of some other module.
template <class F>
F bind(const char* name) {
  void* p = library() ? dlsym(library(), name) : nullptr;
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(p);
}

// Declares a member with the name of an export, so a test body reads like a direct call but goes
// through the pointer. The type comes from the declaration in quenby.h; the leading :: is needed
// because the member hides the global function.
#define BIND(name) decltype(&::name) name = bind<decltype(&::name)>(#name)

class CmsTrustExports : public ::testing::Test {
 protected:
  // The members are bound before SetUp runs, so with no library they are all null by now. The
  // fatal assertion keeps the test body from calling them.
  void SetUp() override { ASSERT_NE(library(), nullptr) << dlerror(); }
  BIND(CMSMessageSign);
  BIND(CMSMessageAddSign);
  BIND(CMSMessageVerifySign);
  BIND(CMSMessageFreeRes);
  BIND(CMSSignedInfo);
  BIND(FreeCMSSignedInfo);
  BIND(GetCRLEx);
  BIND(GetCRL);
  BIND(FreeCRL);
  BIND(SetVerify);
  BIND(ChkVerify);
  BIND(SetPolicies);
  BIND(GetCrtVrf);
  BIND(qGetCrtValidity);
  BIND(qGetCmsAttribute);
  BIND(qGetRequestTransID);
  BIND(qSetCrtToCont);

  testing_support::TempDir dir_;
};

// The size field is a parameter so that a test can claim a different record size. The directory is
// port 1 on the loopback host, so no outside server is involved.
CmsSignParams params(int32_t size = sizeof(CmsSignParams)) {
  CmsSignParams p{};
  p.size = size;
  p.container = "nobody";
  p.directory_url = "ldap://127.0.0.1:1";
  return p;
}

TEST_F(CmsTrustExports, SigningArgumentTable) {
  const uint8_t data[] = "abc";
  const uint8_t* parts[] = {data, data};
  const int32_t lengths[] = {3, 3};
  const int32_t zero_length[] = {3, 0};
  const uint8_t* null_part[] = {data, nullptr};
  const CmsSignParams good = params(), wrong_size = params(32);
  uint8_t* out = nullptr;
  int32_t out_length = 0;
  struct Case {
    const char* what;
    const CmsSignParams* p;
    int32_t count;
    const uint8_t* const* parts;
    const int32_t* lengths;
    bool outs;
  } cases[] = {
      {"no params", nullptr, 2, parts, lengths, true},
      {"size of a 32-bit record", &wrong_size, 2, parts, lengths, true},
      {"no parts", &good, 0, parts, lengths, true},
      {"negative count", &good, -1, parts, lengths, true},
      {"null part array", &good, 2, nullptr, lengths, true},
      {"null length array", &good, 2, parts, nullptr, true},
      {"a null part", &good, 2, null_part, lengths, true},
      {"a zero length", &good, 2, parts, zero_length, true},
      {"no outputs", &good, 2, parts, lengths, false},
  };
  for (const Case& c : cases) {
    // Each row spoils one argument of an otherwise good call, so a result other than 2 points at
    // the check named in the row.
    EXPECT_EQ(CMSMessageSign(c.p, c.count, c.parts, c.lengths, c.outs ? &out : nullptr, c.outs ? &out_length : nullptr),
              2)
        << c.what;
    // This call has no output arguments, so in the last row its parameters and parts are the good
    // ones; what is left to refuse is the message "abc", which is no signed message.
    EXPECT_EQ(CMSMessageVerifySign(c.p, 0, data, 3, c.count, c.parts, c.lengths), 2) << c.what;
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CMSMessageFreeRes(nullptr), 2);
}

TEST_F(CmsTrustExports, InputFormTable) {
  const CmsSignParams p = params();
  const uint8_t data[] = "abc";
  const uint8_t* parts[] = {data};
  const int32_t lengths[] = {3};
  uint8_t* out = nullptr;
  int32_t out_length = 0;
  // Base64 of a DER SEQUENCE starts with M: the first six bits of 0x30 are 001100, which is 12,
  // the letter M. "M!!!" therefore passes a look at the first character and has to fail in
  // decoding, while "Xabc" fits neither form.
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"neither DER nor Base64", "Xabc"},
      {"Base64 that does not decode", "M!!!"},
      {"PEM header", "-----BEGIN CMS-----"},
  };
  for (const Case& c : cases) {
    const auto* in = reinterpret_cast<const uint8_t*>(c.input.data());
    const auto n = static_cast<int32_t>(c.input.size());
    EXPECT_EQ(CMSMessageAddSign(&p, in, n, &out, &out_length), 2) << c.what;
    EXPECT_EQ(CMSMessageVerifySign(&p, 0, in, n, 1, parts, lengths), 2) << c.what;
  }
  EXPECT_EQ(CMSMessageVerifySign(&p, -1, data, 3, 1, parts, lengths), 2);
  EXPECT_EQ(CMSMessageAddSign(&p, data, 0, &out, &out_length), 2);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CmsTrustExports, SignedInfoArgumentsAndForeignHandles) {
  // Well-formed DER, a SEQUENCE of three bytes holding the INTEGER 0, so the refusal has to come
  // from its content and not from its encoding.
  const uint8_t der[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  void* h = nullptr;
  CmsSignInfo* info = nullptr;
  // Data without a length, a length without data, undecodable Base64, not a SignedData.
  EXPECT_EQ(CMSSignedInfo(&h, der, 0, &info), 23);
  EXPECT_EQ(CMSSignedInfo(&h, nullptr, 5, &info), 23);
  EXPECT_EQ(CMSSignedInfo(&h, reinterpret_cast<const uint8_t*>("M@@@"), 4, &info), 23);
  EXPECT_NE(CMSSignedInfo(&h, der, sizeof der, &info), 0);
  EXPECT_EQ(h, nullptr);
  // Neither data nor a live archive handle.
  int not_a_handle = 0;
  h = &not_a_handle;
  // With no data the call takes the value in h as an archive handle. A refused handle gives 1, not
  // 23, and the caller's variable keeps its value.
  EXPECT_EQ(CMSSignedInfo(&h, nullptr, 0, &info), 1);
  EXPECT_EQ(h, &not_a_handle);
  // A word with the magic is still not a result of CMSSignedInfo.
  uint32_t fake[4] = {0x12345678, 0, 0, 0};
  // The array starts with the value of kSignedInfoMagic but lives on the stack; accepting it would
  // mean freeing memory that the library did not allocate.
  EXPECT_EQ(FreeCMSSignedInfo(fake), 21);
  EXPECT_EQ(FreeCMSSignedInfo(nullptr), 21);
}

TEST_F(CmsTrustExports, CrlFileTable) {
  const fs::path empty = dir_.path() / "empty.crl", damaged = dir_.path() / "damaged.crl";
  testing_support::write_file(empty, "");
  // The explicit count is the 4 header bytes plus the 8 of " garbage". The header claims 0x7fff =
  // 32767 bytes of content, far more than the file holds.
  testing_support::write_file(damaged, std::string("\x30\x82\x7f\xff garbage", 12));
  struct Case {
    const char* what;
    int32_t mode;
    std::string source;
    int rc, ext;
    int32_t length;
  } cases[] = {
      {"missing file", 1, (dir_.path() / "none.crl").string(), 16, 281, -1},
      {"a folder cannot be read", 1, dir_.path().string(), 16, 283, -1},
      {"empty file", 1, empty.string(), 0, 0, 0},
      {"damaged file is read as it is", 1, damaged.string(), 0, 0, 12},
      {"unknown mode", 2, empty.string(), 2, 0, -1},
      {"empty source", 0, "", 2, 0, -1},
  };
  for (const Case& c : cases) {
    CrlHandle h = nullptr;
    const uint8_t* data = nullptr;
    // Starting at -1 separates "not written" from a written zero: the refused rows expect length
    // to stay -1, yet ext to become 0 even for an unknown mode.
    int32_t length = -1, ext = -1;
    EXPECT_EQ(GetCRLEx(&h, c.mode, c.source.c_str(), nullptr, &data, &length, &ext), c.rc) << c.what;
    EXPECT_EQ(ext, c.ext) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    if (c.rc == 0) {
      ASSERT_NE(h, nullptr) << c.what;
      // The handle is the address of the CRL bytes themselves, so data must not be used after
      // FreeCRL(h).
      EXPECT_EQ(static_cast<const void*>(data), h) << c.what;
      EXPECT_EQ(data[length], 0) << c.what;  // one zero byte after the CRL
    }
    FreeCRL(h);
  }
  EXPECT_EQ(GetCRL(nullptr, 1, empty.string().c_str(), nullptr, nullptr, nullptr), 2);
  FreeCRL(nullptr);

  // The damaged CRL is refused by the verifier and leaves it without one.
  const std::string bytes = testing_support::read_file(damaged);
  int32_t ext = -1;
  EXPECT_EQ(SetVerify(nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0, &ext), 18);
  EXPECT_NE(ext, 0);
  // A length of 0 means no CRL and succeeds even with a non-null pointer. It must also overwrite
  // ext, which still holds the nonzero code of the refusal above.
  EXPECT_EQ(SetVerify(nullptr, bytes.data(), 0, 0, &ext), 0);
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(ChkVerify(), 0);
  void* verifier = nullptr;
  GetCrtVrf(&verifier);
  EXPECT_NE(verifier, nullptr);
  GetCrtVrf(nullptr);
  const char* oids[] = {"1.2.3"};
  EXPECT_EQ(SetPolicies(0, oids, 1), 0);
  EXPECT_EQ(SetPolicies(1, nullptr, 3), 0);
  EXPECT_EQ(SetPolicies(0, nullptr, 0), 0);
}

TEST_F(CmsTrustExports, KeyContainerArgumentTable) {
  int64_t from = -1, to = -1;
  int32_t ext = -1;
  // A bad type is refused before any container is opened.
  EXPECT_EQ(qGetCrtValidity("no-such-container", 3, &from, &to, nullptr, &ext), 152);
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(qGetCrtValidity("no-such-container", 0, &from, &to, nullptr, nullptr), 152);
  // The -1 set at the start must survive a refused call.
  EXPECT_EQ(from, -1);
  // The header 30 82 10 00 announces 0x1000 = 4096 bytes of content, 4100 with the header, while
  // the array has 5.
  const uint8_t cert[] = {0x30, 0x82, 0x10, 0x00, 0x01};
  EXPECT_EQ(qSetCrtToCont("no-such-container", nullptr, 5, &ext), 2);
  EXPECT_EQ(qSetCrtToCont("no-such-container", cert, 0, &ext), 2);
  // A certificate whose DER claims more than the bytes given.
  EXPECT_EQ(qSetCrtToCont("no-such-container", cert, sizeof cert, &ext), 2);
}

TEST_F(CmsTrustExports, CmsAttributeArgumentTable) {
  char buffer[QUENBY_CMS_ATTRIBUTE_SIZE];
  const uint8_t der[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  // The filler makes the later check of buffer[0] meaningful: a zero there can only have been
  // written by one of the refused calls.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(qGetCmsAttribute(nullptr, 5, "1.2.3", buffer, nullptr), 2);
  EXPECT_EQ(qGetCmsAttribute(der, 0, "1.2.3", buffer, nullptr), 2);
  EXPECT_EQ(qGetCmsAttribute(der, 5, "1.2.3", nullptr, nullptr), 2);
  EXPECT_EQ(qGetCmsAttribute(der, 5, "1.2.3", buffer, nullptr), 2);
  EXPECT_EQ(buffer[0], 0);
  // "MIIB" decodes to 30 82 01: the 82 promises two length bytes and only one follows.
  EXPECT_EQ(qGetRequestTransID(reinterpret_cast<const uint8_t*>("MIIB"), 4, buffer), 2);
}

}  // namespace

// CMS content info from outside: parse, call every accessor with indexes in
// and out of range, then prune and encode, and parse the encoding again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cms/cms.h"

namespace {

// Writes to a volatile must happen, so the reads that feed it cannot be optimised away.
volatile std::uint8_t sink;

void touch(const std::uint8_t* v, int len) {
  if (v && len > 0) sink = static_cast<std::uint8_t>(v[0] ^ v[len - 1]);
}

// A null text aborts here, while touch lets a null pointer pass: the text accessors must return a
// string even for content that did not parse.
void touch_text(const char* t) {
  if (!t) std::abort();
  sink = static_cast<std::uint8_t>(std::strlen(t));
}

// Runs a size-then-copy pair of accessors. A size of zero or less means there is nothing to fetch;
// otherwise the buffer has exactly the announced size, so a getter that writes more than its size
// call promised overruns the heap block. Sizes above 16 MiB are skipped to bound memory.
void copy_sized(int size, auto&& get) {
  if (size <= 0 || size > (1 << 24)) return;
  std::vector<std::uint8_t> buf(static_cast<size_t>(size));
  get(buf.data());
}

// The out variables start uninitialised and are shared by the calls below, so they may be used
// only after a call that returned 0.
void read_all(quenby::TCMS& c) {
  const std::uint8_t* v;
  int len;
  std::uint32_t n;
  const char *a, *b;
  c.GetVersion();
  touch_text(c.GetContentType());
  if (c.GetContent(&v, &len) == 0) touch(v, len);
  touch_text(c.GetContentEncryptionAlgorithm());
  touch_text(c.GetDigestAlgorithm());
  if (c.GetDigest(&v, &len) == 0) touch(v, len);

  const int signers = c.GetSignerCount();
  // Both ends are out of range on purpose: with two signers i takes -1, 0, 1 and 2, and with none
  // it still takes -1 and 0.
  for (int i = -1; i <= signers; ++i) {
    c.GetSignerVersion(i);
    c.GetSignerIdKind(i);
    if (c.GetSignerKeyId(i, &v, &len) == 0) touch(v, len);
    copy_sized(c.GetSignerIssuerSize(i), [&](std::uint8_t* p) { c.GetSignerIssuer(i, p); });
    if (c.GetSignerSerial(i, &v, &len) == 0) touch(v, len);
    c.GetSignerSerialInt(i, &n);
    for (int which = -1; which <= 2; ++which) {
      c.HasSignerAttributes(i, which);
      copy_sized(c.GetSignerAttributesSize(i, which), [&](std::uint8_t* p) { c.GetSignerAttributes(i, which, p); });
    }
    if (c.GetSignerAlgorithms(i, &a, &b, &v, &len) == 0) {
      touch_text(a);
      touch_text(b);
      touch(v, len);
    }
  }

  c.HasUnprotectedAttributes();
  copy_sized(c.GetUnprotectedAttributesSize(), [&](std::uint8_t* p) { c.GetUnprotectedAttributes(p); });

  const int recipients = c.GetRecipientCount();
  for (int i = -1; i <= recipients; ++i) {
    c.GetOriginatorKind(i);
    if (c.GetOriginatorKeyId(i, &v, &len) == 0) touch(v, len);
    copy_sized(c.GetOriginatorIssuerSize(i), [&](std::uint8_t* p) { c.GetOriginatorIssuer(i, p); });
    if (c.GetOriginatorSerial(i, &v, &len) == 0) touch(v, len);
    c.GetOriginatorSerialInt(i, &n);
    if (c.GetOriginatorPublicKey(i, &a, &v, &len) == 0) {
      touch_text(a);
      touch(v, len);
    }
    const int keys = c.GetEncryptedKeyCount(i);
    // This also runs for a recipient index that is itself out of range, so the pair (i, k) is
    // tried with either or both indexes bad.
    for (int k = -1; k <= keys; ++k) {
      c.GetRecipientIdKind(i, k);
      if (c.GetRecipientKeyId(i, k, &v, &len) == 0) touch(v, len);
      copy_sized(c.GetRecipientIssuerSize(i, k), [&](std::uint8_t* p) { c.GetRecipientIssuer(i, k, p); });
      if (c.GetRecipientSerial(i, k, &v, &len) == 0) touch(v, len);
      c.GetRecipientSerialInt(i, k, &n);
      if (c.GetEncryptedKey(i, k, &v, &len) == 0) touch(v, len);
    }
  }

  for (int which = -1; which <= 2; ++which) {
    c.HasAuthAttributes(which);
    copy_sized(c.GetAuthAttributesSize(which), [&](std::uint8_t* p) { c.GetAuthAttributes(which, p); });
  }
  if (c.GetMacInfo(&a, &b, &v, &len) == 0) {
    touch_text(a);
    touch_text(b);
    touch(v, len);
  }

  for (int kind = -1; kind <= 2; ++kind) {
    c.HasCertificates(kind);
    const int count = c.GetCertificateCount(kind);
    for (int j = -1; j <= count; ++j)
      copy_sized(c.GetCertificateSize(kind, j), [&](std::uint8_t* p) { c.GetCertificate(kind, j, p); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  quenby::TCMS c;
  const int type = c.Parse(data, static_cast<int>(size));
  // Comes before the type check so that the accessors also run on an object whose parse failed.
  read_all(c);
  if (type < 0) return 0;
  // Encoding the parsed tree reproduces a message that loads as the same type.
  const int encoded = c.Finish();
  // Finish gives the size that the buffer for Encode needs, so it must come first. After a
  // successful parse, a size of zero or less counts as a failure.
  if (encoded <= 0) std::abort();
  std::vector<std::uint8_t> out(static_cast<size_t>(encoded));
  c.Encode(out.data());
  quenby::TCMS again;
  if (again.Parse(out.data(), encoded) != type) std::abort();
  read_all(again);
  return 0;
}

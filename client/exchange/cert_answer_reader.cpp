/*
 * Takes certificates, a serial and the fields of a text body out of received data. Next cuts one
 * DER element off the front of a span and moves the span past it, Expect also demands a tag, and
 * the two certificate functions go down the nesting by applying them to the content of each
 * element. The spans point into the caller's buffer, while the results are copies that outlive it.
 */
#include "exchange/cert_answer_reader.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// For the octets 02 01 05, content is 05 and whole is all three.
struct Der {
  uint8_t tag = 0;
  std::span<const uint8_t> content;
  std::span<const uint8_t> whole;
};

// The next element of `in` (DER: one-octet tag, definite length of at most
// four octets), advancing `in`; null when it does not fit.
std::optional<Der> Next(std::span<const uint8_t>& in) {
  // Five low bits set announce a tag of several octets, which is not supported.
  if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) return std::nullopt;
  uint64_t length = in[1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    // A count of 0 is the indefinite length form, which DER forbids.
    if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
    length = 0;
    // The octets 82 01 2C give count 2, length 1 * 256 + 44 = 300 and a header of 4.
    for (size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    header += count;
  }
  // The header is known to fit by now, so the subtraction cannot wrap.
  if (length > in.size() - header) return std::nullopt;
  const size_t n = static_cast<size_t>(length);
  Der d{in[0], in.subspan(header, n), in.first(header + n)};
  in = in.subspan(header + n);
  return d;
}

std::optional<Der> Expect(std::span<const uint8_t>& in, uint8_t tag) {
  // The element is consumed even if its tag is wrong, so callers give up instead of trying another
  // tag.
  std::optional<Der> d = Next(in);
  if (!d || d->tag != tag) return std::nullopt;
  return d;
}

const uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

}  // namespace

std::vector<std::vector<uint8_t>> AnswerCertificates(std::span<const uint8_t> cms) {
  std::vector<std::vector<uint8_t>> out;
  std::span<const uint8_t> in = cms;
  std::optional<Der> info = Expect(in, 0x30);
  if (!info) return out;
  std::span<const uint8_t> body = info->content;
  std::optional<Der> type = Expect(body, 0x06);
  if (!type || !std::ranges::equal(type->content, std::span(kSignedDataOid))) return out;
  std::optional<Der> wrapper = Expect(body, 0xA0);
  if (!wrapper) return out;
  std::span<const uint8_t> wrapped = wrapper->content;
  std::optional<Der> sd = Expect(wrapped, 0x30);
  if (!sd) return out;
  std::span<const uint8_t> fields = sd->content;
  if (!Expect(fields, 0x02) || !Expect(fields, 0x31) || !Expect(fields, 0x30)) return out;
  std::optional<Der> set = Expect(fields, 0xA0);
  if (!set) return out;
  std::span<const uint8_t> certs = set->content;
  while (!certs.empty()) {
    std::optional<Der> cert = Next(certs);
    // One damaged element discards the certificates already collected.
    if (!cert) return {};
    if (cert->tag == 0x30) out.emplace_back(cert->whole.begin(), cert->whole.end());
  }
  return out;
}

std::vector<uint8_t> CertificateSerial(std::span<const uint8_t> certificate) {
  std::span<const uint8_t> in = certificate;
  std::optional<Der> cert = Expect(in, 0x30);
  if (!cert) return {};
  std::span<const uint8_t> c = cert->content;
  std::optional<Der> tbs = Expect(c, 0x30);
  if (!tbs) return {};
  std::span<const uint8_t> t = tbs->content;
  std::optional<Der> first = Next(t);
  if (first && first->tag == 0xA0) first = Next(t);  // the version
  if (!first || first->tag != 0x02) return {};
  return {first->content.begin(), first->content.end()};
}

TAnswerBody ParseAnswerBody(std::string_view text) {
  TAnswerBody out;
  // The text is zero-terminated as read: nothing after a NUL counts.
  text = text.substr(0, text.find('\0'));
  // The label has 11 characters and the twelfth, normally a space, is skipped unchecked.
  if (const size_t at = text.find("Error Code:"); at != std::string_view::npos && at + 12 <= text.size()) {
    std::string_view rest = text.substr(at + 12);
    // Without a line end the number may be cut, so it is not used.
    const size_t end = rest.find_first_of("\r\n");
    if (end != std::string_view::npos) {
      rest = rest.substr(0, std::min<size_t>(end, 255));
      long long value = 0;
      size_t digits = 0;
      bool negative = false;
      size_t i = 0;
      if (i < rest.size() && rest[i] == '-') negative = (++i, true);
      for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) && digits < 10; ++i, ++digits)
        value = value * 10 + (rest[i] - '0');
      if (digits > 0 && value <= std::numeric_limits<int>::max())
        out.errorCode = static_cast<int>(negative ? -value : value);
    }
  }
  if (const size_t at = text.find("message"); at != std::string_view::npos && at + 9 + 32 <= text.size())
    out.reference = std::string(text.substr(at + 9, 32));
  return out;
}

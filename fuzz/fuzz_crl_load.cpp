// CRL bytes through every load type: load, read every accessor and entry,
// encode, and edit what the builder half allows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "x509/crl.h"

namespace {

void read_all(quenby::TCrl& crl) {
  char a[quenby::kCrlTimeTextSize], b[quenby::kCrlTimeTextSize];
  crl.GetUpdateTimes(a, b);
  const char* oid = nullptr;
  crl.GetSignatureAlgorithm(&oid);
  const int issuer = crl.GetIssuerSize();
  if (issuer > 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(issuer));
    crl.GetIssuer(out.data());
  }
  const int ext = crl.GetExtensionsSize();
  if (ext > 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(ext));
    crl.GetExtensions(out.data());
  }
  const std::uint8_t* bits = nullptr;
  int length = 0;
  crl.GetSignatureValue(&bits, &length);
  if (crl.CopySignatureValue(nullptr, &length) == 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(length));
    crl.CopySignatureValue(out.data(), &length);
  }
  const int count = crl.GetRevokedCount();
  for (int i = 0; i < count && i < 2000; ++i) {
    const std::uint8_t* serial = nullptr;
    int serial_length = 0;
    if (crl.GetEntrySerialRef(i, &serial, &serial_length) != 0) continue;  // not an entry
    std::vector<std::uint8_t> copy(static_cast<size_t>(serial_length) + 1);
    crl.GetEntrySerial(i, copy.data());
    std::uint32_t v;
    crl.GetEntrySerialInt(i, &v);
    char date[quenby::kCrlTimeTextSize];
    if (std::strlen(crl.GetEntryDate(i, date)) >= sizeof date) std::abort();
    const int entry_ext = crl.GetEntryExtensionsSize(i);
    if (entry_ext > 0) {
      std::vector<std::uint8_t> out(static_cast<size_t>(entry_ext));
      crl.GetEntryExtensions(i, out.data());
    }
    // Every listed serial is found again.
    if (serial_length > 0 && !crl.IsRevoked(serial, serial_length, nullptr)) std::abort();
  }
  crl.IsRevokedInt(1, nullptr);
  const int tbs = crl.GetTbsSize();
  if (tbs > 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(tbs));
    crl.GetTbs(out.data());
  }
  const int size = crl.GetSize();
  if (size > 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(size));
    crl.Encode(out.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int n = static_cast<int>(size);
  // The input lies in a buffer of its own size: a read or write past it is
  // caught, and its bytes must come out unchanged.
  std::vector<std::uint8_t> input(data, data + size);
  quenby::TCrl::CheckLayout(input.data(), n);
  for (int type : {1, 2, 3, 4, 5}) {
    quenby::TCrl crl;
    if (crl.Load(type, input.data(), n) != 0) continue;
    crl.CheckStructure(true);
    read_all(crl);
    crl.AddRevokedInt(0x01020304, "240101000000Z", nullptr, 0);
    if (crl.GetRevokedCount() > 0) crl.RemoveRevokedAt(0);
    read_all(crl);
  }
  if (size > 0 && std::memcmp(input.data(), data, size) != 0) std::abort();
  return 0;
}

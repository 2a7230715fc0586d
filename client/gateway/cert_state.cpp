/*
 * Picks the key pair of a provider container that should be in force and tells how its
 * certificates stand. Selection filters the certificates by status, state and subject, ranks them
 * by start of validity and makes the winners current. Reading goes by the provider's user keys and
 * therefore follows selection. The revocation check builds on that reading, compares serials with
 * the CRL's entries and stores the reasons in PReg, from which GetRevState answers without opening
 * the container. Failed calls travel as CertCallError; the check and the pair reader turn them
 * into return codes.
 */
#include "gateway/cert_state.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "gateway/cert_reader.h"
#include "gateway/csp_binding.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr uint32_t kKeyUseExchange = 1;
constexpr uint32_t kKeyUseSignature = 2;
constexpr int kNoMemory = 300;
// A CRL larger than this is not one of the network's.
constexpr std::streamsize kMaxCrlSize = 64 << 20;

// The client's slot of a key record: the record and what the certificate
// lists say of its key.
struct KeySlot {
  csp_key_record rec{};
  // Stays 0 when no certificate record names this key, and 0 counts as unusable.
  uint32_t cert_state = 0;
  // Tells which list named the key; 0 means neither did.
  uint32_t key_use = 0;
};

// Mind the 3: as a record's status it is usable, as a certificate state in the next function it is
// not.
bool usable_status(uint32_t status) { return status == 0 || status == 3; }
bool usable_cert_state(uint32_t state) { return state != 0 && state != 3; }

// Certificate records of one list (51 exchange, 52 signature).
std::vector<csp_cert_record> cert_records(csp_prov_t ctx, uint32_t param) {
  std::vector<csp_cert_record> out;
  // The first call asks for the start of the list and the later ones, with flags 0, for the next
  // record. The first call that fails ends the list. Length and record are set anew each round,
  // because the call may change the length.
  for (uint32_t flags = CSP_ENUM_FIRST;; flags = 0) {
    csp_cert_record r{};
    uint32_t len = sizeof r;
    if (!Csp().CPGetProvParam(ctx, param, reinterpret_cast<uint8_t*>(&r), &len, flags)) break;
    out.push_back(r);
  }
  return out;
}

// The key's certificate (size first, then the data); nullopt with the step
// that failed.
std::optional<std::vector<uint8_t>> key_certificate(csp_prov_t ctx, csp_key_t key, const char** failed) {
  uint32_t len = 0;
  if (!Csp().CPGetKeyParam(ctx, key, CSP_KP_CERTIFICATE, nullptr, &len, 0) || len == 0) {
    *failed = "enum";
    return std::nullopt;
  }
  std::vector<uint8_t> der(len);
  if (!Csp().CPGetKeyParam(ctx, key, CSP_KP_CERTIFICATE, der.data(), &len, 0)) {
    *failed = "alloc";
    return std::nullopt;
  }
  // The second call reports the length it really wrote, which may be less than the size asked for.
  der.resize(len);
  return der;
}

// Without settings, or with a name that does not parse, the parts stay empty and are compared like
// that.
CertNameParts user_name_parts() {
  CertNameParts parts;
  if (!PReg) return parts;
  TDnParts dn;
  if (ParseDnText(PReg->LastClientDN, &dn) == 0) {
    // Codes and values run in parallel, one letter for each value, so the shorter of the two sets
    // the end. If a code is repeated, its last value stays.
    for (size_t i = 0; i < dn.codes.size() && i < dn.values.size(); ++i) {
      if (dn.codes[i] == 'c') parts.C = dn.values[i];
      if (dn.codes[i] == 'o') parts.O = dn.values[i];
      if (dn.codes[i] == 'n') parts.CN = dn.values[i];
    }
  }
  // Reached after a failed parse as well, so whatever it left in dn is given back.
  FreeDnText(&dn);
  return parts;
}

struct Choice {
  // Points into the caller's slot vector, which must not grow or move while a choice is held.
  const KeySlot* slot = nullptr;
  int64_t not_before = 0;  // the date 0 before the first candidate
};

// Without a candidate the container's current key of that kind stays as it is. A failing provider
// call is logged and not reported to the caller.
void make_current(const Choice& choice, const char* what, csp_prov_t ctx) {
  if (!choice.slot) return;
  LogMessage(false, 'I', 1024, "Устанавливается активным актуальный сертификат на %s: %s", what,
             CspSerialText(choice.slot->rec).c_str());
  if (!Csp().CPSetKeyParam(ctx, choice.slot->rec.key, CSP_KP_MAKE_CURRENT, nullptr, 0))
    LogMessage(false, 'I', 256, "error CPSetKeyParam - %x", CspLastError());
  LogMessage(false, 'I', 64, "CPSetKeyParam - OK");
}

// Takes the provider's last error, or 300 when that is 0, so a thrown code is nonzero.
CertCallError last_call_error() {
  const uint32_t err = CspLastError();
  return CertCallError{err ? err : static_cast<uint32_t>(kNoMemory)};
}

// The current key's certificate, decoded; throws on any failure. tag: "S"
// or "E" in the log lines.
CertInfo current_certificate(csp_prov_t ctx, csp_key_t key, const char* tag) {
  const char* failed = "";
  std::optional<std::vector<uint8_t>> der = key_certificate(ctx, key, &failed);
  if (!der) throw last_call_error();
  LogMessage(false, 'I', 64, "OK - CPGetKeyParam(%s)", tag);
  std::optional<CertInfo> info = ReadCertificate(*der);
  // Decoding is not a provider call and sets no last error, hence the fixed code.
  if (!info) throw CertCallError{CSP_E_BAD_DATA};
  LogMessage(false, 'I', 64, "OK - CertCreateCertificateContext(%s)", tag);
  return *info;
}

CertRemaining remaining(const CertInfo& info) {
  // Both ends in local time: the offsets cancel unless a change of the
  // offset lies between them.
  const int64_t end = info.not_after + platform::utc_offset_at(info.not_after);
  const int64_t now = platform::now_seconds();
  const int64_t diff = end - (now + platform::utc_offset_at(now));
  CertRemaining r;
  // For 183900 seconds this gives 2 days, a rest of 11100, then 3 hours and 5 minutes. Division
  // truncates toward zero, so an expired certificate gives parts that are zero or negative: -90000
  // becomes -1 day, -1 hour, 0 minutes.
  r.days = static_cast<int>(diff / 86400);
  const int64_t rest = diff - static_cast<int64_t>(r.days) * 86400;
  r.hours = static_cast<int>(rest / 3600);
  r.minutes = static_cast<int>((rest - static_cast<int64_t>(r.hours) * 3600) / 60);
  return r;
}

// Releases the context on every path.
struct ContextGuard {
  csp_prov_t ctx = 0;
  ~ContextGuard() {
    if (ctx) Csp().CPReleaseContext(ctx, 0);
  }
  // Clears the member before the call, so the destructor cannot release the same context again.
  // The result is false when no context was held or the provider refused.
  bool release() {
    const csp_prov_t c = ctx;
    ctx = 0;
    return c && Csp().CPReleaseContext(c, 0) != 0;
  }
};

std::optional<std::vector<uint8_t>> read_whole(const std::string& program_path) {
  std::ifstream in(platform::store_disk_path(program_path), std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamsize size = in.tellg();
  // A failed tellg gives -1 and is refused here, before the size is used to allocate. Exactly 64
  // MiB still passes.
  if (size < 0 || size > kMaxCrlSize) return std::nullopt;
  in.seekg(0);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  // An empty file is not a failure: it gives an empty vector, not nullopt.
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) return std::nullopt;
  return data;
}

// An empty serial of ours matches nothing, so a key that was not read cannot count as listed. Just
// our side is normalized; the listed text must already have that form.
bool same_serial(const std::string& listed, const std::string& ours) {
  return !ours.empty() && listed == NormalizeSerialText(ours);
}

}  // namespace

void SelectActualCertificates(csp_prov_t context) {
  if (!context || !CspBound()) return;
  std::vector<KeySlot> slots;
  // All slots are in place before the choices take pointers to them.
  for (const csp_key_record& r : CspKeyRecords(context)) slots.push_back(KeySlot{r, 0, 0});
  if (slots.empty()) return;
  LogMessage(false, 'D', 128, "Найдено ключей в контейнере:%i", static_cast<int>(slots.size()));
  for (const KeySlot& s : slots)
    LogMessage(false, 'D', 1024, "Серийный номер сертификата :%i - %s", static_cast<int>(s.rec.status),
               CspSerialText(s.rec).c_str());

  // Certificate records name their key by its 32-byte identifier.
  const struct {
    uint32_t param, use;
    const char* line;
  } lists[] = {{CSP_PP_ENUM_EXCHANGE, kKeyUseExchange, "exch"}, {CSP_PP_ENUM_SIGNATURE, kKeyUseSignature, "sign"}};
  // The signature list comes second, so a key named by both lists ends up with that list's state
  // and use.
  for (const auto& list : lists) {
    for (const csp_cert_record& c : cert_records(context, list.param)) {
      for (KeySlot& s : slots) {
        // Pointer and length are tested first, since memcmp reads the full identifier length.
        if (!s.rec.key_id || s.rec.key_id_len != CSP_KEY_ID_LEN ||
            std::memcmp(s.rec.key_id, c.key_id, CSP_KEY_ID_LEN) != 0)
          continue;
        s.cert_state = c.state;
        s.key_use = list.use;
        LogMessage(false, 'I', 1024, "Серийный номер сертификата %s:%s", list.line, CspSerialText(s.rec).c_str());
      }
    }
  }

  const CertNameParts user = user_name_parts();
  Choice exch, sign;
  for (size_t i = 0; i < slots.size(); ++i) {
    const KeySlot& s = slots[i];
    // These tests need no provider call, so unusable keys drop out before their certificates are
    // fetched. From here on a failure skips one key and leaves the others in the running.
    if (!usable_status(s.rec.status) || !usable_cert_state(s.cert_state)) continue;
    const char* failed = "";
    std::optional<std::vector<uint8_t>> der = key_certificate(context, s.rec.key, &failed);
    if (!der) {
      LogMessage(false, 'I', 256, "[%d] %s CPGetKeyParam(KP_CERTIFICATE)", static_cast<int>(CspLastError()), failed);
      continue;
    }
    std::optional<CertInfo> info = ReadCertificate(*der);
    if (!info) {
      LogMessage(false, 'I', 256, "[%d] enum CryptDecodeObject(Subject name)", static_cast<int>(CSP_E_BAD_DATA));
      continue;
    }
    LogMessage(false, 'I', 256, "Срок действия сертификата: %s - %s", LocalTimeText(info->not_before).c_str(),
               LocalTimeText(info->not_after).c_str());
    LogMessage(false, 'I', 1024, "Серийный номер сертификата:%s", CspSerialText(s.rec).c_str());
    // A container may hold other subjects' certificates; a newer one of those must not win.
    if (!(info->subject == user)) continue;
    Choice* choice = s.key_use == kKeyUseExchange ? &exch : s.key_use == kKeyUseSignature ? &sign : nullptr;
    if (!choice) continue;
    const char* what = s.key_use == kKeyUseExchange ? "шифрование" : "подпись";
    // Ties go to the later slot.
    if (!choice->slot || info->not_before >= choice->not_before) {
      // The first candidate gets here whatever its date, even one before 1970. With start dates
      // 100, 200 and 200 in slot order, the third slot ends up chosen.
      choice->slot = &s;
      choice->not_before = info->not_before;
      LogMessage(false, 'I', 256, "Сертификат на %s определен как более новый", what);
    } else {
      LogMessage(false, 'I', 256, "Сертификат на %s определен как более старый", what);
    }
  }
  // Done after the loop, so the provider is switched just to the final winners. The two kinds are
  // independent: one may be switched while the other has no candidate.
  make_current(exch, "шифрование", context);
  make_current(sign, "подпись", context);
}

int ReadCurrentCertificates(const std::string& container, std::string& exchSerial, std::string& signSerial,
                            CertRemaining& sign, CertRemaining& exch) {
  if (!CspBound()) return 0;
  ContextGuard g;
  if (!Csp().CPAcquireContext(&g.ctx, container.c_str(), kCspOpenContainer, nullptr)) {
    g.ctx = 0;
    throw last_call_error();
  }
  // Has to come before CPGetUserKey, which would otherwise return the keys that were current
  // earlier.
  SelectActualCertificates(g.ctx);
  csp_key_t sign_key = 0, exch_key = 0;
  // The results are not tested: a container may have one kind of key, and a handle still 0 is
  // skipped below.
  Csp().CPGetUserKey(g.ctx, CSP_AT_SIGNATURE, &sign_key);
  Csp().CPGetUserKey(g.ctx, CSP_AT_KEYEXCHANGE, &exch_key);
  const std::vector<csp_key_record> keys = CspKeyRecords(g.ctx);
  // Without keys nothing was checked: undetermined, never "not revoked".
  if (keys.empty()) return 0;
  // Ties each user key to the outputs it fills, so both kinds share one loop.
  const struct {
    csp_key_t key;
    std::string* serial;
    CertRemaining* left;
    const char* line;
    const char* tag;
  } kinds[] = {{sign_key, &signSerial, &sign, "SIGN", "S"}, {exch_key, &exchSerial, &exch, "EXCH", "E"}};
  for (const csp_key_record& rec : keys) {
    for (const auto& k : kinds) {
      // Records are matched by key handle. A kind without a match leaves its serial and validity
      // as the caller passed them.
      if (!k.key || rec.key != k.key) continue;
      *k.serial = CspSerialText(rec);
      LogMessage(false, 'D', 1024, "Текущий ключ %s [%s]", k.line, k.serial->c_str());
      const CertInfo info = current_certificate(g.ctx, rec.key, k.tag);
      *k.left = remaining(info);
      // The policies are read but decide nothing; a damaged extension fails.
      if (info.policies_damaged) throw CertCallError{CSP_E_BAD_DATA};
    }
  }
  // Success also needs the release to succeed, so with a refused release the outputs may be filled
  // and the result still 0.
  return g.release() ? 1 : 0;
}

// No separator is added, so the work folder must end with a backslash.
std::string CurrentCrlPath() { return (PReg ? PReg->workDir : std::string()) + "data\\current.crl"; }

int CheckCertificatesInCrl(const std::string& crlPath, const std::string& container, bool& exchRevoked,
                           bool& signRevoked, CertRemaining& sign, CertRemaining& exch) {
  try {
    // An unreadable file is taken as empty at this point and does not stop the call, so the
    // remaining validity is still read for the caller.
    const std::vector<uint8_t> crl = read_whole(crlPath).value_or(std::vector<uint8_t>{});
    std::string exch_serial, sign_serial;
    if (ReadCurrentCertificates(container, exch_serial, sign_serial, sign, exch) == 0) return 0;
    // Cleared after the certificates were read: an earlier failure leaves the flags as passed in,
    // while a CRL that does not decode leaves them false. They mean something just with result 1.
    exchRevoked = false;
    signRevoked = false;
    LogMessage(false, 'I', 1024, "Серийный номер проверяемого сертификата на подпись:%s", sign_serial.c_str());
    LogMessage(false, 'I', 1024, "Серийный номер проверяемого сертификата на шифрование:%s", exch_serial.c_str());
    std::optional<std::vector<CrlEntry>> entries = ReadCrlEntries(crl);
    if (!entries) throw CertCallError{CSP_E_BAD_DATA};
    // The whole list is walked, since both serials may be in it. If one is listed twice, the later
    // reason stays. A serial that is not listed leaves its state in PReg unchanged.
    for (const CrlEntry& e : *entries) {
      if (same_serial(e.serial_hex, exch_serial)) {
        if (PReg) PReg->EXCHState = e.reason;
        exchRevoked = true;
        LogMessage(false, 'D', 1024, "EXCH найден в CRL[%s], STATE[%d]", e.serial_hex.c_str(), e.reason);
      }
      if (same_serial(e.serial_hex, sign_serial)) {
        if (PReg) PReg->SIGNState = e.reason;
        signRevoked = true;
        LogMessage(false, 'D', 1024, "SIGN найден в CRL[%s], STATE[%d]", e.serial_hex.c_str(), e.reason);
      }
    }
    return 1;
  } catch (const CertCallError& e) {
    LogMessage(false, 'E', 64, "Error CACryptGetParam :%08x", e.code);
    return 0;
  } catch (...) {
    return 0;
  }
}

int GetRevState() {
  // Without settings the answer is the refusing one.
  if (!PReg) return 1;
  LogMessage(false, 'D', 128, "GetRevState: CanReq[%d], EXCHState[%d], SIGNState[%d]", PReg->CanReq,
             PReg->EXCHState, PReg->SIGNState);
  if (PReg->CanReq == 2) return 1;
  // Both states must be 100 or 8: with 100 and 8 the result is 0, with 100 and 1 it is 1. CanReq
  // of 2 has already refused whatever the states are.
  const auto fine = [](int state) { return state == 100 || state == 8; };
  return fine(PReg->EXCHState) && fine(PReg->SIGNState) ? 0 : 1;
}

int ReadCertificatePairName(const std::string& container, std::string& C, std::string& O, std::string& CN,
                            std::string& issuerText, const std::function<void(const std::string&)>& show) {
  // Calling an empty std::function throws, so the callback is tested first.
  const auto say = [&](const std::string& text) {
    if (show) show(text);
  };
  int result = 0;
  try {
    // Thrown and not returned, so that it reaches the common message at the end.
    if (!CspBound()) throw CertCallError{static_cast<uint32_t>(kPairReadFailed)};
    ContextGuard g;
    if (!Csp().CPAcquireContext(&g.ctx, container.c_str(), kCspOpenContainer, nullptr)) {
      g.ctx = 0;
      throw last_call_error();
    }
    LogMessage(false, 'I', 512, "OK - CPAcquireContext(%s)", container.c_str());
    // Without a user name there is nothing to select by, so the container's current keys are read
    // as they stand.
    if (PReg && !PReg->LastClientDN.empty()) SelectActualCertificates(g.ctx);
    csp_key_t sign_key = 0, exch_key = 0;
    // Here both keys are required: a missing one ends the call with an error.
    if (!Csp().CPGetUserKey(g.ctx, CSP_AT_SIGNATURE, &sign_key)) throw last_call_error();
    const CertInfo s = current_certificate(g.ctx, sign_key, "S");
    if (!Csp().CPGetUserKey(g.ctx, CSP_AT_KEYEXCHANGE, &exch_key)) throw last_call_error();
    const CertInfo e = current_certificate(g.ctx, exch_key, "E");
    // Subject and issuer are compared independently. If both differ, both messages are shown and
    // 502 replaces 501. If just the subjects differ, the issuer text is still filled and the names
    // stay untouched.
    if (!(s.subject == e.subject)) {
      say("Имена пары актуальных сертификатов не совпадают.");
      result = kPairSubjectsDiffer;
    } else {
      C = s.subject.C;
      O = s.subject.O;
      CN = s.subject.CN;
    }
    if (!(s.issuer == e.issuer)) {
      say("Имена СОС пары актуальных сертификатов не совпадают.");
      result = kPairIssuersDiffer;
    } else {
      issuerText = "c=" + s.issuer.C + ";o=" + s.issuer.O + ";cn=" + s.issuer.CN + ";";
    }
    g.release();
    return result;
  } catch (const CertCallError& err) {
    // Provider codes from 0x80000000 up become negative here, so callers should test for nonzero
    // and not for a positive value.
    result = static_cast<int>(err.code);
  } catch (...) {
    result = kPairReadFailed;
  }
  say("Ошибка чтения сертификата пользователя (" + std::to_string(result) + ")");
  return result;
}

#include "provider/key_choice.h"

#include <array>
#include <cstring>
#include <string>

#include "core/code_pages.h"
#include "core/dn_text.h"
#include "core/time_text.h"
#include "platform/clock.h"
#include "provider/csp_loader.h"

namespace quenby {
namespace {

// Lists come from the provider; a container holds a handful of keys, so a
// list that does not end is cut here.
constexpr size_t kMaxListEntries = 4096;

constexpr uint32_t kKindExchange = 1;
constexpr uint32_t kKindSignature = 2;

bool usable(uint32_t state) { return state != CSP_CERT_STATE_NONE && state != CSP_CERT_STATE_EXPIRED; }

// Lists 51 and 52: the certificate state of each key of that kind.
void mark_states(csp_prov_t context, uint32_t list, uint32_t kind, std::vector<CspKeyEntry>& keys) {
  const CspEntryPoints& fn = csp_entry_points();
  for (size_t i = 0; i < kMaxListEntries; ++i) {
    csp_cert_record r{};
    uint32_t len = sizeof r;
    if (!fn.CPGetProvParam(context, list, reinterpret_cast<uint8_t*>(&r), &len, i == 0 ? CSP_ENUM_FIRST : 0)) break;
    for (CspKeyEntry& e : keys) {
      // Word 1 is the key kind, shared by every key of that kind: a record
      // that names its key handle (word 0) speaks for that key only.
      if (e.rec.kind != r.kind || (r.key != 0 && e.rec.key != r.key)) continue;
      e.kind = kind;
      e.state = r.state;
    }
  }
}

// Key repair of one kind: the current key's entry, when not usable, gives
// way to the last entry of that kind that is ready and usable.
void repair(csp_prov_t context, const std::vector<CspKeyEntry>& keys, csp_key_t current, uint32_t kind) {
  const CspEntryPoints& fn = csp_entry_points();
  const CspKeyEntry* cur = nullptr;
  for (const CspKeyEntry& e : keys)
    if (current != 0 && e.rec.key == current) cur = &e;
  if (!cur || usable(cur->state)) return;
  for (size_t i = keys.size(); i-- > 0;) {
    const CspKeyEntry& e = keys[i];
    if (e.kind == kind && e.rec.status == CSP_KEY_STATUS_READY && usable(e.state)) {
      fn.CPSetKeyParam(context, e.rec.key, CSP_KP_MAKE_CURRENT, nullptr, 0);
      return;
    }
  }
}

// A zero-terminated text key parameter read into `out`.
bool read_text_param(csp_prov_t context, csp_key_t key, uint32_t param, char* out, uint32_t room) {
  uint32_t len = room - 1;
  std::memset(out, 0, room);
  if (!csp_entry_points().CPGetKeyParam(context, key, param, reinterpret_cast<uint8_t*>(out), &len, 0)) return false;
  out[room - 1] = '\0';
  return true;
}

}  // namespace

std::vector<CspKeyEntry> csp_read_key_list(csp_prov_t context) {
  const CspEntryPoints& fn = csp_entry_points();
  std::vector<CspKeyEntry> keys;
  if (!fn.CPGetProvParam) return keys;
  size_t count = 0;
  for (; count < kMaxListEntries; ++count) {
    uint32_t len = 0;
    if (!fn.CPGetProvParam(context, CSP_PP_ENUMKEYS, nullptr, &len, count == 0 ? CSP_ENUM_FIRST : 0)) break;
  }
  keys.resize(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t len = sizeof keys[i].rec;
    if (!fn.CPGetProvParam(context, CSP_PP_ENUMKEYS, reinterpret_cast<uint8_t*>(&keys[i].rec), &len,
                           i == 0 ? CSP_ENUM_FIRST : 0)) {
      keys.resize(i);  // the container changed between the two walks
      break;
    }
  }
  return keys;
}

void csp_select_usable_keys(csp_prov_t context) {
  if (!csp_module_loaded()) return;
  std::vector<CspKeyEntry> keys = csp_read_key_list(context);
  if (keys.empty()) return;
  mark_states(context, CSP_PP_ENUM_EXCHANGE, kKindExchange, keys);
  mark_states(context, CSP_PP_ENUM_SIGNATURE, kKindSignature, keys);
  const CspEntryPoints& fn = csp_entry_points();
  csp_key_t exchange = 0, signature = 0;
  fn.CPGetUserKey(context, CSP_AT_KEYEXCHANGE, &exchange);
  fn.CPGetUserKey(context, CSP_AT_SIGNATURE, &signature);
  repair(context, keys, exchange, kKindExchange);
  repair(context, keys, signature, kKindSignature);
}

int csp_select_keys_by_owner(csp_prov_t context, const char* owner_dn) {
  if (!csp_module_loaded()) return kCspGetUserKeyFailed;
  const CspEntryPoints& fn = csp_entry_points();
  const std::string now = time64_to_generalized(time64_dst_adjust(platform::now_seconds()));

  csp_key_t signature = 0, exchange = 0;
  if (!fn.CPGetUserKey(context, CSP_AT_SIGNATURE, &signature) || !fn.CPGetUserKey(context, CSP_AT_KEYEXCHANGE, &exchange))
    return kCspGetUserKeyFailed;
  std::vector<CspKeyEntry> keys = csp_read_key_list(context);
  if (keys.empty()) return kCspNoOwnerKey;

  // The provider gives subjects as 8-bit text; the owner's name may come as
  // 8-bit or as UTF-8. Both are compared as UTF-8, so a Cyrillic name
  // matches whichever way it came.
  const std::string owner = owner_dn ? std::string(owner_dn) : std::string();
  // Strict test: 8-bit text almost never passes it, a cut-off sequence fails.
  const std::string owner_utf8 = utf8_to_utf16(owner.c_str(), nullptr, 0) >= 0 ? owner : to_utf8(owner);

  std::string chosen_sig_start, chosen_exch_start;
  bool sig_chosen = false, exch_chosen = false;
  for (const CspKeyEntry& e : keys) {
    if (e.rec.has_certificate == 0) continue;
    std::array<char, 4097> subject;
    if (!read_text_param(context, e.rec.key, CSP_KP_SUBJECT, subject.data(), subject.size())) continue;
    std::string subject_utf8(3 * std::strlen(subject.data()) + 1, '\0');
    ansi_to_utf8(subject.data(), subject_utf8.data());
    if (dn_compare_parts(subject_utf8.c_str(), owner_utf8.c_str()) != 0) continue;

    std::array<char, 64> end, start;
    if (!read_text_param(context, e.rec.key, CSP_KP_NOT_AFTER, end.data(), end.size())) return kCspKeyParamRead;
    if (std::strcmp(now.c_str(), end.data()) > 0) continue;
    if (!read_text_param(context, e.rec.key, CSP_KP_NOT_BEFORE, start.data(), start.size())) return kCspKeyParamRead;
    if (std::strcmp(start.data(), now.c_str()) > 0) continue;

    const bool is_sig = e.rec.kind == CSP_ALG_GOST_SIGN;
    if (!is_sig && e.rec.kind != CSP_ALG_GOST_EXCHANGE) continue;
    bool& chosen = is_sig ? sig_chosen : exch_chosen;
    std::string& chosen_start = is_sig ? chosen_sig_start : chosen_exch_start;
    // The latest start wins; on equal starts the later record.
    if (chosen && std::strcmp(chosen_start.c_str(), start.data()) > 0) continue;
    if (!e.rec.key_id ||
        !fn.CPSetKeyParam(context, is_sig ? signature : exchange, CSP_KP_KEY_ID, e.rec.key_id, 0))
      return kCspKeyParamWrite;
    chosen = true;
    chosen_start = start.data();
  }
  return sig_chosen && exch_chosen ? 0 : kCspNoOwnerKey;
}

}  // namespace quenby

// Certificate request records ("Request\<ordered DN>\<ReqID>\") and the
// recent-value lists ("Clients\") of the settings object.
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "common/settings_keys.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/settings_values.h"

using platform::Hive;
using platform::Registry;
using namespace settings_text;

namespace {

constexpr int kRecentCount = 5;
// ReqSerial has 40 bytes; the last 8 are neither stored nor read back.
constexpr size_t kStoredSerial = 32;

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // A field filled to its end without a zero gives all N characters instead of reading past it.
  return std::string(field, strnlen(field, N));
}

// Copies a stored text into a fixed field only when it fits with its zero.
template <size_t N>
void ReadField(const std::string& key, const char* name, char (&field)[N]) {
  auto text = Registry::get_string(Hive::CurrentUser, key, name);
  // A 128-byte field takes texts up to 127 bytes. Longer ones, and those with a zero inside, which
  // would look shorter when read back as C text, leave the field as it was.
  if (!text || text->size() >= N || text->find('\0') != std::string::npos) return;
  std::memcpy(field, text->c_str(), text->size() + 1);
}

void ReadDword(const std::string& key, const char* name, int32_t& field) {
  if (auto v = Registry::get_dword(Hive::CurrentUser, key, name)) field = static_cast<int32_t>(*v);
}

// Keeps a missing value apart from 0: compared with a number, an empty optional is unequal even to
// 0.
std::optional<int32_t> Dword(const std::string& key, const char* name) {
  auto v = Registry::get_dword(Hive::CurrentUser, key, name);
  return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
}

// Fills rec in place. A value that cannot be read leaves the caller's field standing, and a
// 20-byte serial replaces just the first 20 bytes.
void ReadRecord(const std::string& key, ReqRecord& rec) {
  ReadField(key, "ReqRef", rec.ReqRef);
  ReadField(key, "ReqID", rec.ReqID);
  if (auto serial = Registry::get(Hive::CurrentUser, key, "ReqSerial");
      serial && serial->type == platform::RegType::Binary)
    std::memcpy(rec.ReqSerial, serial->data.data(), std::min(serial->data.size(), kStoredSerial));
  ReadDword(key, "ReqState", rec.ReqState);
  ReadDword(key, "ReqType", rec.ReqType);
  ReadDword(key, "ReqErrCode", rec.ReqErrCode);
  ReadDword(key, "ReqErrType", rec.ReqErrType);
}

// A request id names one key: a "\" in it would make it a path of keys.
bool UsableId(const std::string& id) { return id.find('\\') == std::string::npos && id != "." && id != ".."; }

std::string ClientsKey() { return std::string(common::kSettingsKey) + "Clients\\"; }

}  // namespace

// The current user's key under "Request\", or empty when there is no user
// or the name cannot be put into canonical order.
std::string TPReg::RequestKey() const {
  if (LastClientDN.empty()) return {};
  std::string ordered = OrderDN(LastClientDN);
  if (ordered.empty()) return {};
  return std::string(common::kSettingsKey) + "Request\\" + ordered + "\\";
}

// A record with an id goes to the key of that name. Without one, the existing record with the same
// ReqRef is updated, and if there is none, nothing is stored.
void TPReg::SaveRequest(const ReqRecord& rec) {
  try {
    const std::string dn_key = RequestKey();
    if (dn_key.empty()) return;
    const std::string id = FieldText(rec.ReqID);
    const std::string ref = FieldText(rec.ReqRef);
    std::string target;
    if (!id.empty()) {
      if (!UsableId(id)) {
        LogMessage(false, 'E', 256, "%s Недопустимый идентификатор запроса: [%s]", "[ERROR]", id.c_str());
        return;
      }
      target = dn_key + id + "\\";
    } else {
      for (const std::string& sub : Registry::subkeys(Hive::CurrentUser, dn_key)) {
        // The result is an optional, so a record without ReqRef does not match even an empty ref.
        if (Registry::get_string(Hive::CurrentUser, dn_key + sub, "ReqRef") == ref) {
          target = dn_key + sub + "\\";
          break;
        }
      }
      if (target.empty()) return;
    }
    bool ok = true;
    // The call stands before "&& ok", so a write is tried even after an earlier one has failed. An
    // empty ref or id is left out and keeps what is stored.
    if (!ref.empty()) ok = Registry::set_string(Hive::CurrentUser, target, "ReqRef", ref) && ok;
    if (!id.empty()) ok = Registry::set_string(Hive::CurrentUser, target, "ReqID", id) && ok;
    // The explicit length keeps zero bytes inside the serial, which is binary data.
    ok = Registry::set_binary(Hive::CurrentUser, target, "ReqSerial", std::string_view(rec.ReqSerial, kStoredSerial)) && ok;
    ok = Registry::set_dword(Hive::CurrentUser, target, "ReqState", static_cast<uint32_t>(rec.ReqState)) && ok;
    ok = Registry::set_dword(Hive::CurrentUser, target, "ReqType", static_cast<uint32_t>(rec.ReqType)) && ok;
    ok = Registry::set_dword(Hive::CurrentUser, target, "ReqErrCode", static_cast<uint32_t>(rec.ReqErrCode)) && ok;
    ok = Registry::set_dword(Hive::CurrentUser, target, "ReqErrType", static_cast<uint32_t>(rec.ReqErrType)) && ok;
    if (!ok)
      LogMessage(false, 'E', 512, "%s Ошибка записи параметра реестра: [%u][%s]", "[ERROR]", LastRegistryError(),
                 target.c_str());
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TPReg::SaveRequest", "[ERROR]");
  }
}

// Looks up by id if there is one, else by ref, else by type. After a search by ref or type, a
// ReqType of 0 tells the caller that nothing matched; an unknown id, or no user, leaves rec as it
// came.
void TPReg::FindRequest(ReqRecord& rec) {
  try {
    const std::string dn_key = RequestKey();
    if (dn_key.empty()) return;
    const std::string id = FieldText(rec.ReqID);
    if (!id.empty()) {
      const std::string key = dn_key + id + "\\";
      if (UsableId(id) && Registry::key_exists(Hive::CurrentUser, key)) ReadRecord(key, rec);
      return;
    }
    const std::string ref = FieldText(rec.ReqRef);
    for (const std::string& sub : Registry::subkeys(Hive::CurrentUser, dn_key)) {
      const std::string key = dn_key + sub + "\\";
      bool match = false;
      if (!ref.empty()) {
        match = Registry::get_string(Hive::CurrentUser, key, "ReqRef") == ref;
      } else if (rec.ReqType != 0 && Dword(key, "ReqType") == rec.ReqType) {
        // A search by type passes over records whose stored state is 0: with states 0 and 1 under
        // the same type, the second is taken.
        ReadDword(key, "ReqState", rec.ReqState);
        match = rec.ReqState > 0;
      }
      if (match) {
        ReadRecord(key, rec);
        return;
      }
    }
    rec.ReqType = 0;
  } catch (const std::exception&) {
    // Ends quietly; the record keeps what was read so far.
  }
}

void TPReg::DeleteRequest(int reqType) {
  try {
    const std::string dn_key = RequestKey();
    if (dn_key.empty()) return;
    for (const std::string& sub : Registry::subkeys(Hive::CurrentUser, dn_key)) {
      const std::string key = dn_key + sub + "\\";
      // The loop goes on after a match, so all records of the type are removed; one without
      // ReqType is kept, even for reqType 0.
      if (Dword(key, "ReqType") != reqType) continue;
      // Cleared so that LastRegistryError reports this deletion and not an older failure.
      errno = 0;
      if (!Registry::delete_key(Hive::CurrentUser, key))
        LogMessage(true, 'E', 512, "Ошибка удаления ключа реестра: [%d][%s]", static_cast<int>(LastRegistryError()),
                   key.c_str());
    }
  } catch (const std::exception&) {
    // Ends quietly.
  }
}

void TPReg::AddRecent(const std::vector<std::string>& items, const std::string& value, const std::string& prefix) {
  try {
    for (const std::string& item : items)
      if (item == value) return;
    const std::string key = ClientsKey();
    if (!Registry::key_exists(Hive::CurrentUser, key)) Registry::create_key(Hive::CurrentUser, key);
    std::optional<std::string> entry[kRecentCount + 1];
    for (int k = 1; k <= kRecentCount; ++k)
      entry[k] = Registry::get_string(Hive::CurrentUser, key, prefix + std::to_string(k));
    // The fifth entry is not compared, since it is about to drop out: adding E to A B C D E gives
    // E A B C D, without a double.
    for (int k = 1; k < kRecentCount; ++k)
      if (entry[k] == value) return;
    // Every entry moves one place down; the fifth drops out.
    for (int k = kRecentCount - 1; k >= 1; --k) {
      // A gap moves down with the rest. With only 1 = A and 3 = C, C goes to 4, value 3 is deleted
      // because 2 was missing, and A goes to 2.
      const std::string next = prefix + std::to_string(k + 1);
      if (entry[k])
        Registry::set_string(Hive::CurrentUser, key, next, *entry[k]);
      else if (entry[k + 1])
        Registry::delete_value(Hive::CurrentUser, key, next);
    }
    if (!Registry::set_string(Hive::CurrentUser, key, prefix + "1", value))
      LogMessage(false, 'E', 512, "%s Ошибка записи параметра реестра: [%u][%s%s1]", "[ERROR]", LastRegistryError(),
                 key.c_str(), prefix.c_str());
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TPReg::AddRecent", "[ERROR]");
  }
}

std::vector<std::string> TPReg::ReadRecent(const std::string& prefix) {
  std::vector<std::string> out;
  try {
    const std::string key = ClientsKey();
    if (!Registry::key_exists(Hive::CurrentUser, key)) Registry::create_key(Hive::CurrentUser, key);
    for (int k = 1; k <= kRecentCount; ++k) {
      auto v = Registry::get_string(Hive::CurrentUser, key, prefix + std::to_string(k));
      // Empty and missing places are skipped, so a position in the result need not match the
      // number in the value name.
      if (v && !v->empty()) out.push_back(std::move(*v));
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TPReg::ReadRecent", "[ERROR]");
  }
  return out;
}

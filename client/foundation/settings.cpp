/*
 * Moves settings between TPReg's members and string values under the current user's registry key.
 * Tables of Field rows tie a value name to a member and a default text; LoadSettings walks them to
 * fill the members, SaveSettings walks them back through Put. Both share known_, the text last
 * read or written for a name, and Put leaves a value alone when it is present and its text equals
 * that record, so a load has to come before the first save. TPRegScope keeps the object for the
 * run and publishes it through PReg and the logger.
 */
#include "foundation/settings.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <type_traits>
#include <variant>

#include "common/settings_keys.h"
#include "foundation/hversion.h"
#include "foundation/log_mail.h"
#include "foundation/logger.h"
#include "foundation/settings_values.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/data_protection.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/version_note.h"

using platform::Hive;
using platform::Registry;

TPReg* PReg = nullptr;

// ---- text forms and key reading ----

namespace settings_text {

// Takes an optional sign and the digits after it and ignores the rest: "12abc" gives 12, "-" and "
// 5" give 0. Values beyond the int range are clamped to its ends.
int LeadingInt(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    // Stops adding digits once v has passed the int32 maximum, so v cannot overflow however long
    // the text is; "99999999999" stops at 9999999999 and is clamped to 2147483647 below.
    if (v <= std::numeric_limits<int32_t>::max()) v = v * 10 + (text[i] - '0');
  }
  if (!any) return 0;
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(v);
}

// Folding makes the map key agree with the case-blind name lookup in KeyValues; the prefix keeps
// equal names under different subkeys apart.
std::string KnownName(std::string_view prefix, std::string_view name) {
  return platform::cp1251_folded(std::string(prefix) + std::string(name));
}

// Call it right after the failed operation, while errno is still its own. With errno 0 or no
// mapping it gives 300, so a failure is not returned as 0, which means success to callers.
unsigned LastRegistryError() {
  unsigned code = errno ? platform::win_error_from_errno(errno) : 0;
  return code ? code : 300;
}

std::string Today() {
  std::tm tm{};
  if (!platform::local_time(platform::now_seconds(), tm)) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", (tm.tm_year + 1900) % 10000, (tm.tm_mon + 1) % 100,
                tm.tm_mday % 100);
  return buf;
}

}  // namespace settings_text

using namespace settings_text;

// Takes one snapshot of the key's values. Later lookups read the snapshot, not the registry, so a
// write has to be noted with Mark.
TPReg::KeyValues TPReg::KeyValues::Open(std::string_view subkey) {
  KeyValues kv;
  kv.key = std::string(common::kSettingsKey) + std::string(subkey);
  kv.prefix = std::string(subkey);
  if (!Registry::key_exists(Hive::CurrentUser, kv.key)) Registry::create_key(Hive::CurrentUser, kv.key);
  kv.values = Registry::values(Hive::CurrentUser, kv.key);
  return kv;
}

// Null makes the loader use its default: the name is absent, the type is not String, or the text
// has 1024 bytes or more. The pointer goes into values, so it ends with this object or when Mark
// makes the vector grow.
const std::string* TPReg::KeyValues::Text(std::string_view name) const {
  for (const auto& [n, v] : values)
    if (platform::cp1251_iequal(n, name))
      return v.type == platform::RegType::String && v.data.size() < 1024 ? &v.data : nullptr;
  return nullptr;
}

bool TPReg::KeyValues::Has(std::string_view name) const {
  for (const auto& entry : values)
    if (platform::cp1251_iequal(entry.first, name)) return true;
  return false;
}

void TPReg::KeyValues::Mark(std::string_view name) {
  if (!Has(name)) values.emplace_back(std::string(name), platform::RegValue{});
}

// ---- the value tables ----

namespace {

using Member = std::variant<int TPReg::*, bool TPReg::*, std::string TPReg::*>;

struct Field {
  const char* name;
  Member member;
  const char* def;
  bool saved = true;
};

// The root key's values in the order they are saved; "ArchIsRunning" and
// "AutoArch" belong to the archive manager and are only read. "ProxyPWD"
// and the filter values have rules of their own.
const Field kRootFields[] = {
    {"SynchIsRunning", &TPReg::SynchIsRunning, "0"},
    {"Status", &TPReg::Status, "0"},
    {"AutoSend", &TPReg::AutoSend, "0"},
    {"AutoReceive", &TPReg::AutoReceive, "0"},
    {"UsingProxyLogin", &TPReg::UsingProxyLogin, "0"},
    {"LastClientUZ", &TPReg::LastClientUZ, ""},
    {"LastClientCont", &TPReg::LastClientCont, ""},
    {"LastClientDN", &TPReg::LastClientDN, ""},
    {"LastAddrC", &TPReg::LastAddrC, ""},
    {"LastAddrO", &TPReg::LastAddrO, ""},
    {"LastAddrCN", &TPReg::LastAddrCN, ""},
    {"ProxyServer", &TPReg::ProxyServer, ""},
    {"ProxyUser", &TPReg::ProxyUser, ""},
    {"NotInProxy", &TPReg::NotInProxy, ""},
    {"UsingProxy", &TPReg::UsingProxy, "0"},
    {"TimeAutoSend", &TPReg::TimeAutoSend, "2"},
    {"TimeAutoReceive", &TPReg::TimeAutoReceive, "2"},
    {"LastSPort", &TPReg::LastSPort, "62200"},
    {"LastSWait", &TPReg::LastSWait, "600"},
    {"LastLWait", &TPReg::LastLWait, "60"},
    {"ProxyPort", &TPReg::ProxyPort, "62200"},
    {"SSAdress", &TPReg::SSAdress, "localhost"},
    {"SSPort", &TPReg::SSPort, "62102"},
    {"SSTime", &TPReg::SSTime, "0"},
    {"FindText", &TPReg::FindTextA, ""},
    {"FindFull", &TPReg::FindFull, "0"},
    {"FindCase", &TPReg::FindCase, "0"},
    {"ShowC", &TPReg::ShowC, "1"},
    {"DBG", &TPReg::DBG, "1"},
    {"CheckSGN", &TPReg::CheckSGN, "1"},
    {common::kLSPath, &TPReg::LSPath, ""},
    {"SR", &TPReg::SR, "0"},
    {"filterOn", &TPReg::filterOn, "0"},
    {common::kArchIsRunning, &TPReg::ArchIsRunning, "0", false},
    {common::kAutoArch, &TPReg::AutoArch, "0", false},
};

// Saved with their values only while the filter panel's state is kept
// (filterOn), else as empty text and 0.
const Field kFilterFields[] = {
    {"filterText", &TPReg::filterText, ""},   {"filterRef", &TPReg::filterRef, "0"},
    {"filterSubj", &TPReg::filterSubj, "0"},  {"filterFrom", &TPReg::filterFrom, "0"},
    {"filterTo", &TPReg::filterTo, "0"},      {"filterDate", &TPReg::filterDate, "0"},
    {"filterDate1", &TPReg::filterDate1, "0"}, {"filterDate2", &TPReg::filterDate2, "0"},
    {"filterDate3", &TPReg::filterDate3, "0"},
};

// Always saved. "filterDateVal" defaults to today and is handled apart.
const Field kFilterSizeFields[] = {
    {"filterSize", &TPReg::filterSize, "0"},
    {"filterSize1", &TPReg::filterSize1, "0"},
    {"filterSize2", &TPReg::filterSize2, "0"},
    {"filterSize3", &TPReg::filterSize3, "0"},
};

const Field kMainFormFields[] = {
    {"MainFormWidth", &TPReg::MainFormWidth, "800"}, {"MainFormHeight", &TPReg::MainFormHeight, "600"},
    {"MainFormLeft", &TPReg::MainFormLeft, "50"},    {"MainFormTop", &TPReg::MainFormTop, "50"},
    {"MainFormState", &TPReg::MainFormState, "0"},   {"pnTreeWidth", &TPReg::pnTreeWidth, "200"},
    {"pnInfoHeight", &TPReg::pnInfoHeight, "200"},
};

// Read only: an administrator sets them.
const Field kTemplateFields[] = {
    {"SIGN_TPL", &TPReg::STPL, "C=KZ;O=Template;CN=Orbisk2_SIGN;", false},
    {"EXCH_TPL", &TPReg::ETPL, "C=KZ;O=Template;CN=Orbisk2_EX;", false},
};

constexpr const char kRootKey[] = "";
// Stands in known_ for a stored password that could not be opened. It differs from the empty
// ProxyPWD, so the next save replaces the stored text. The literal is split because the "da" that
// follows would be read as part of the hex escape.
constexpr const char kDamaged[] = "\x01" "damaged";
constexpr const char kTemplateKey[] = "template\\";
constexpr const char kMainFormKey[] = "MainForm\\";

// The member's own type picks the conversion; a bool is true for a nonzero leading number, so "2"
// gives true and "yes" false.
void Assign(TPReg& reg, const Member& m, const std::string& text) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(reg.*member)>;
        if constexpr (std::is_same_v<T, int>) reg.*member = LeadingInt(text);
        else if constexpr (std::is_same_v<T, bool>) reg.*member = LeadingInt(text) != 0;
        else reg.*member = text;
      },
      m);
}

std::string TextOf(const TPReg& reg, const Member& m) {
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cv_t<std::remove_reference_t<decltype(reg.*member)>>;
        if constexpr (std::is_same_v<T, int>) return std::to_string(reg.*member);
        else if constexpr (std::is_same_v<T, bool>) return Flag(reg.*member);
        else return reg.*member;
      },
      m);
}

}  // namespace

// ---- construction ----

TPReg::~TPReg() {
  // Saves before the wipe: afterwards ProxyPWD holds zero bytes of the same length, which a save
  // would take for a changed password.
  SaveSettings();
  ProxyPWD.assign(ProxyPWD.size(), '\0');
  legacyVal_.assign(legacyVal_.size(), '\0');
}

// ---- load ----

void TPReg::LoadSettings() {
  try {
    auto load_fields = [&](const KeyValues& kv, const auto& fields) {
      for (const Field& f : fields) {
        const std::string* text = kv.Text(f.name);
        std::string value = text ? *text : f.def;
        Assign(*this, f.member, value);
        // Keeps the text as stored, not as converted. A stored "007" loads as 7, TextOf later
        // gives "7", and the difference makes the next save write the shorter form.
        known_[KnownName(kv.prefix, f.name)] = value;
      }
    };

    KeyValues root = KeyValues::Open(kRootKey);
    load_fields(root, kRootFields);
    load_fields(root, kFilterFields);
    load_fields(root, kFilterSizeFields);
    filterDateVal = settings_text::Today();
    if (const std::string* text = root.Text("filterDateVal")) filterDateVal = *text;
    known_[KnownName("", "filterDateVal")] = filterDateVal;

    // The proxy password: sealed, or plain from an earlier version (sealed
    // at the next save); one that does not open reads as empty.
    ProxyPWD.clear();
    proxyPwdSealed_ = false;
    std::string known_pwd;
    if (const std::string* stored = root.Text("ProxyPWD")) {
      if (platform::is_protected_text(*stored)) {
        if (auto plain = platform::unprotect_text(*stored)) {
          ProxyPWD = *plain;
          proxyPwdSealed_ = true;
        } else {
          // Rewritten (empty) at the next save.
          known_pwd = kDamaged;
          LogMessage(false, 'E', 256, "%s Не удалось расшифровать сохраненный пароль прокси-сервера",
                     "[ERROR]");
        }
      } else {
        ProxyPWD = *stored;
      }
    }
    // The record holds the plain password, since sealing the same password twice gives different
    // texts that could not be compared.
    known_[KnownName("", "ProxyPWD")] = known_pwd.empty() ? ProxyPWD : known_pwd;

    KeyValues tpl = KeyValues::Open(kTemplateKey);
    load_fields(tpl, kTemplateFields);
    KeyValues main_form = KeyValues::Open(kMainFormKey);
    load_fields(main_form, kMainFormFields);
    // Taken during the load, because the save that follows writes the default 200 and from then on
    // the value exists.
    pnTreeWidthStored = main_form.Text("pnTreeWidth") != nullptr;
    LoadTraffic(KeyValues::Open("Trafic\\"));
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TPReg::LoadSettings", "[ERROR]");
  }
}

// ---- save ----

int TPReg::Put(KeyValues& present, std::string_view name, const std::string& text) {
  std::string known = KnownName(present.prefix, name);
  auto it = known_.find(known);
  // Presence is tested too, so a default that was put in known_ for a missing value still gets
  // written.
  if (present.Has(name) && it != known_.end() && it->second == text) return 0;
  errno = 0;
  if (!Registry::set_string(Hive::CurrentUser, present.key, name, text)) {
    unsigned code = LastRegistryError();
    LogMessage(false, 'E', 512, "%s Ошибка записи параметра реестра: [%u][%s%.*s]", "[ERROR]", code,
               present.key.c_str(), static_cast<int>(name.size()), name.data());
    return static_cast<int>(code);
  }
  // Recorded only after the write succeeded, so a failed value is tried again at the next save.
  known_[known] = text;
  present.Mark(name);
  return 0;
}

int TPReg::SaveSettings() {
  try {
    int rc = 0;
    auto put_fields = [&](KeyValues& kv, const auto& fields, bool with_values) {
      for (const Field& f : fields) {
        if (rc != 0) return;
        if (!f.saved) continue;
        const bool is_text = std::holds_alternative<std::string TPReg::*>(f.member);
        rc = Put(kv, f.name, with_values ? TextOf(*this, f.member) : is_text ? "" : "0");
      }
    };

    KeyValues root = KeyValues::Open(kRootKey);
    // Root values in their order, with the proxy password sealed after the
    // proxy user.
    for (const Field& f : kRootFields) {
      if (rc != 0) break;
      if (!f.saved) continue;
      // The password has no row in the table; it is written when this row comes up, so removing or
      // renaming the row would stop the password from being saved.
      if (std::string_view(f.name) == "NotInProxy") {
        const std::string known = KnownName("", "ProxyPWD");
        bool same = root.Has("ProxyPWD") && known_.count(known) && known_[known] == ProxyPWD;
        // An unchanged password is still rewritten when it was stored plain, so that it becomes
        // sealed.
        if (!same || (!ProxyPWD.empty() && !proxyPwdSealed_)) {
          std::string stored;
          if (!ProxyPWD.empty()) {
            auto sealed = platform::protect_text(ProxyPWD);
            if (!sealed) {
              LogMessage(false, 'E', 256, "%s Не удалось зашифровать пароль прокси-сервера", "[ERROR]");
              // Leaves before the record is erased: the old stored value stays, and the values
              // that follow are not written by this save.
              return 300;
            }
            stored = *sealed;
          }
          known_.erase(known);  // the sealed text differs every time
          if ((rc = Put(root, "ProxyPWD", stored)) != 0) break;
          // Put has just recorded the sealed text; the plain one takes its place so that the next
          // save can compare it with ProxyPWD. If Put fails, the record stays erased and the
          // password is tried again.
          known_[known] = ProxyPWD;
          proxyPwdSealed_ = !ProxyPWD.empty();
        }
      }
      rc = Put(root, f.name, TextOf(*this, f.member));
    }
    put_fields(root, kFilterFields, filterOn != 0);
    put_fields(root, kFilterSizeFields, true);
    if (rc == 0) rc = Put(root, "filterDateVal", filterDateVal);

    KeyValues main_form = KeyValues::Open(kMainFormKey);
    put_fields(main_form, kMainFormFields, true);
    if (rc != 0) return rc;
    KeyValues traffic = KeyValues::Open("Trafic\\");
    return SaveTraffic(traffic);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TPReg::SaveSettings", "[ERROR]");
    return 300;
  }
}

void TPReg::LogAlert(char level, const std::string& message) const { SendLogAlert(*this, level, message); }

// ---- the run's instance ----

TPRegScope::TPRegScope() : reg_(std::make_unique<TPReg>()) {
  // The TPReg constructor has already loaded and saved by now, with PReg and the logger not yet
  // pointing at the object.
  PReg = reg_.get();
  SetLoggerSettings(reg_.get());
}

TPRegScope::~TPRegScope() {
  PReg = nullptr;
  reg_->SaveSettings();  // logged while the logger still has its settings
  SetLoggerSettings(nullptr);
  // Must come after the logger lets go of the object. The destructor's save compares with known_
  // again and so writes just what failed before or is missing.
  reg_.reset();
}

// The "Trafic\" block of the settings object: the monthly outgoing limit,
// its lists for the current year with the carry-over of volume not used,
// and the traffic-administration password.
#include <openssl/crypto.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "foundation/base64.h"
#include "foundation/logger.h"
#include "foundation/password_hash.h"
#include "foundation/settings.h"
#include "foundation/settings_values.h"
#include "platform/clock.h"
#include "platform/cp1251.h"

using platform::Hive;
using platform::Registry;
using namespace settings_text;

namespace {

// The salted hash of the password; "Value" held the password's Base64 form
// in earlier versions and is removed once the hash is stored.
constexpr const char kHashValue[] = "ValueHash";
constexpr const char kLegacyValue[] = "Value";
constexpr const char kZeros[] = "0 0 0 0 0 0 0 0 0 0 0 0 ";

struct ConversionError : std::runtime_error {
  ConversionError() : std::runtime_error("not a number") {}
};

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == s.npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

int ToInt(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) throw ConversionError();
  return v;
}

// A comma is taken for the decimal point.
double ToFloat(std::string_view text) {
  std::string t(Trim(text));
  for (char& c : t)
    if (c == ',') c = '.';
  std::string_view v = t;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || !std::isfinite(out)) throw ConversionError();
  return out;
}

bool ToFlag(std::string_view text) {
  std::string t = platform::cp1251_folded(Trim(text));
  if (t == "true") return true;
  if (t == "false") return false;
  return ToFloat(text) != 0;
}

// The shortest general form with up to 15 significant digits, point as the
// decimal separator, no point for an integral value.
std::string NumberText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

template <typename T, typename Convert>
void ParseList(std::string_view text, std::array<T, 12>& out, Convert convert) {
  for (size_t i = 0; i < out.size() && !text.empty(); ++i) {
    size_t blank = text.find(' ');
    out[i] = convert(text.substr(0, blank));
    text = blank == text.npos ? std::string_view() : text.substr(blank + 1);
  }
}

template <typename T, typename Format>
std::string ListText(const std::array<T, 12>& values, Format format) {
  std::string out;
  for (const T& v : values) out += format(v) + " ";
  return out;
}

struct YearMonth {
  int year = 1970;
  int month = 1;
};

YearMonth Now() {
  std::tm tm{};
  if (!platform::local_time(platform::now_seconds(), tm)) return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1};
}

std::string YearSuffix(const YearMonth& ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", ym.year % 10000);
  return buf;
}

std::string MonthSuffix(const YearMonth& ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", ym.year % 10000, ym.month % 100);
  return buf;
}

// The month (1..12) of a date-time number (days since 1899-12-30); 0 for a
// number outside the years 1 to 9999.
int MonthOfDate(double date) {
  if (!(date > -693594.0 && date < 2958466.0)) return 0;
  using namespace std::chrono;
  const sys_days day = sys_days(year{1899} / December / 30) + days(static_cast<long>(std::floor(date)));
  return static_cast<int>(static_cast<unsigned>(year_month_day(day).month()));
}

}  // namespace

void CarryTrafficOver(std::array<double, 12>& limit_mb, const std::array<double, 12>& used_bytes,
                      std::array<bool, 12>& carried, int first_month, int current_month) {
  if (first_month < 1) return;
  for (int i = first_month - 1; i < current_month - 1 && i < 11; ++i) {
    const double used_mb = used_bytes[i] / 1048576;
    if (used_mb < limit_mb[i] && !carried[i]) {
      limit_mb[i + 1] += limit_mb[i] - used_mb;
      carried[i] = true;
    }
  }
}

void TPReg::LoadTraffic(const KeyValues& kv) {
  const YearMonth ym = Now();
  // The decoded text of a value, or the default; known_ keeps the stored form.
  auto read = [&](const std::string& name, const std::string& def) {
    const std::string* raw = kv.Text(name);
    known_[KnownName(kv.prefix, name)] = raw ? *raw : Base64Encode(def);
    return raw ? Base64Decode(*raw) : def;
  };

  const std::string* hash = kv.Text(kHashValue);
  Val = hash ? *hash : std::string();
  known_[KnownName(kv.prefix, kHashValue)] = Val;
  const std::string* legacy = kv.Text(kLegacyValue);
  legacyVal_ = legacy ? Base64Decode(*legacy) : std::string();

  try {
    Enum = ToInt(read("Enumeration", "0")) != 0;
    TrafOut = ToFloat(read("Outgoing", "0")) != 0;
    TrafOutmb = ToInt(read("OutgoingSize", "0"));
    TrafOutType = ToInt(read("OutgoingType", "0"));
    TrafCountOut = ToFloat(read("Out" + MonthSuffix(ym), "0"));
    TrafConfCountOut = ToInt(read("ConfOut" + MonthSuffix(ym), "0"));
    TrafAccum = ToFlag(read("TrafAccum", "0"));
    TrafAccumDate = ToFloat(read("TrafAccumDate", "0"));
    // A year without its limits starts every month at the monthly limit.
    std::string limits;
    for (int i = 0; i < 12; ++i) limits += NumberText(TrafOutmb) + " ";
    TrafSiseMass = read("TrafSiseMass" + YearSuffix(ym), limits);
    TrafRealMass = read("TrafRealMass" + YearSuffix(ym), kZeros);
    TrafSMass = read("TrafSMass", kZeros);

    ParseList(TrafSiseMass, TrafLimit, ToFloat);
    ParseList(TrafRealMass, TrafReal, ToFloat);
    ParseList(TrafSMass, TrafCarried, [](std::string_view t) { return ToFloat(t) != 0; });

    if (TrafOut && TrafAccum) {
      // Each month before the current one hands what it left unused to the
      // next, once: the flag remembers that it did.
      CarryTrafficOver(TrafLimit, TrafReal, TrafCarried, MonthOfDate(TrafAccumDate), ym.month);
    } else {
      TrafLimit.fill(TrafOutmb);
      TrafCarried.fill(false);
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 Загрузка настроек трафика", "[ERROR]");
  }
}

std::vector<std::pair<std::string, std::string>> TPReg::TrafficValueTexts() {
  const YearMonth ym = Now();
  TrafSiseMass = ListText(TrafLimit, NumberText);
  TrafRealMass = ListText(TrafReal, NumberText);
  TrafSMass = ListText(TrafCarried, [](bool b) { return Flag(b); });
  return {
      {"Enumeration", Base64Encode(ByteToStr(Enum ? 1 : 0))},
      {"Outgoing", Base64Encode(NumberText(TrafOut ? 1 : 0))},
      {kHashValue, Val},
      {"OutgoingSize", Base64Encode(NumberText(TrafOutmb))},
      {"OutgoingType", Base64Encode(NumberText(TrafOutType))},
      {"Out" + MonthSuffix(ym), Base64Encode(NumberText(TrafCountOut))},
      {"ConfOut" + MonthSuffix(ym), Base64Encode(NumberText(TrafConfCountOut))},
      {"TrafAccum", Base64Encode(NumberText(TrafAccum ? 1 : 0))},
      {"TrafAccumDate", Base64Encode(NumberText(TrafAccumDate))},
      {"TrafSiseMass" + YearSuffix(ym), Base64Encode(TrafSiseMass)},
      {"TrafRealMass" + YearSuffix(ym), Base64Encode(TrafRealMass)},
      {"TrafSMass", Base64Encode(TrafSMass)},
  };
}

int TPReg::SaveTraffic(KeyValues& kv) {
  int rc = 0;
  for (const auto& [name, text] : TrafficValueTexts()) {
    if ((rc = Put(kv, name, text)) != 0) return rc;
    if (name != kHashValue || Val.empty() || !kv.Has(kLegacyValue)) continue;
    // The hash is stored: the earlier form of the password goes.
    if (!Registry::delete_value(Hive::CurrentUser, kv.key, kLegacyValue)) {
      unsigned code = LastRegistryError();
      LogMessage(false, 'E', 256, "%s Ошибка удаления параметра реестра: [%u][%s%s]", "[ERROR]", code,
                 kv.key.c_str(), kLegacyValue);
      return static_cast<int>(code);
    }
    legacyVal_.clear();
  }
  return 0;
}

bool TPReg::SetTrafficPassword(std::string_view password) {
  std::string hash = MakePasswordHash(password);
  if (hash.empty()) return false;
  Val = std::move(hash);
  legacyVal_.clear();
  Enum = true;
  return true;
}

bool TPReg::CheckTrafficPassword(std::string_view password) {
  if (!Val.empty()) return CheckPasswordHash(Val, password);
  if (legacyVal_.empty() || legacyVal_.size() != password.size() ||
      CRYPTO_memcmp(legacyVal_.data(), password.data(), password.size()) != 0)
    return false;
  // The earlier form matched: from now on only the hash is kept.
  if (!SetTrafficPassword(password)) return false;
  SaveSettings();
  return true;
}

#include "rules/address_book.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <ostream>
#include <system_error>
#include <unordered_map>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Bytes left between the read position and the end of the stream.
uint64_t bytes_left(std::istream& in) {
  const auto here = in.tellg();
  if (here < 0) return 0;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(here);
  return end > here ? static_cast<uint64_t>(end - here) : 0;
}

bool read_int32(std::istream& in, int32_t& value) {
  unsigned char b[4];
  if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

void write_uint32(std::ostream& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.write(b, 4);
}

void write_int32(std::ostream& out, int32_t v) { write_uint32(out, static_cast<uint32_t>(v)); }

// A whole record file in memory, read front to back; every read is bounded
// by the bytes left.
class RecordReader {
 public:
  explicit RecordReader(std::string bytes) : data_(std::move(bytes)) {}
  bool more() const { return pos_ < data_.size(); }
  bool int32(int32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    pos_ += 4;
    return true;
  }
  bool text(std::string& out) {
    int32_t raw = 0;
    if (!int32(raw)) return false;
    const auto length = static_cast<uint32_t>(raw);
    if (length > data_.size() - pos_) return false;
    out.assign(data_, pos_, length);
    pos_ += length;
    return true;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The file's bytes; throws when it exists but cannot be read.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("open");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("read");
  return bytes;
}

fs::path work_file(std::string_view rel) {
  const std::string work = PReg ? PReg->workDir : std::string();
  return platform::join_path(platform::store_disk_path(work), rel);
}

bool debug_on() { return PReg && PReg->DBG; }

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const std::string& key_of(const TAddrBook& a, int key) {
  return key == kAbKeyDn ? a.dn : key == kAbKeyInfo ? a.info : a.name;
}

unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Writes a temporary file beside `target` and renames it into place.
bool write_replacing(const fs::path& target, const fs::path& temp, const std::string& bytes) {
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

void WriteStreamString(std::ostream& out, std::string_view text) {
  write_uint32(out, static_cast<uint32_t>(text.size()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string ReadStreamString(std::istream& in) {
  int32_t raw = 0;
  if (!read_int32(in, raw)) return {};
  const uint32_t length = static_cast<uint32_t>(raw);
  if (length == 0) return {};
  if (length > bytes_left(in)) {
    in.setstate(std::ios::failbit);
    return {};
  }
  std::string text(length, '\0');
  in.read(text.data(), length);
  return text;
}

int AbCompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

fs::path TAddressBook::AbFile() { return work_file("data\\ab.tbl"); }
fs::path TAddressBook::GroupFile() { return work_file("data\\group.tbl"); }
fs::path TAddressBook::ColumnFile() { return work_file("data\\ctag.dat"); }

void TAddressBook::ResetBegin() {
  if (view_) view_->AddressBookAboutToReset();
}

void TAddressBook::ResetEnd() {
  if (view_) {
    view_->AddressBookReset();
    view_->SetExportEnabled(!addressees.empty());
  }
}

void TAddressBook::ClearAB() {
  ResetBegin();
  groups.clear();
  addressees.clear();
  ResetEnd();
}

int32_t TAddressBook::MaxAddresseeId() const {
  int32_t max = -1;
  for (const auto& a : addressees) max = std::max(max, a->id);
  return max;
}

void TAddressBook::RenumberNegativeIds() {
  int32_t max = MaxAddresseeId();
  for (auto& a : addressees) {
    if (a->id >= 0) continue;
    if (max == INT32_MAX) continue;  // no id left above the largest
    a->id = ++max;
  }
}

void TAddressBook::LoadAddressees() {
  const fs::path path = AbFile();
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  RecordReader in(read_whole(path));
  while (in.more()) {
    auto a = std::make_unique<TAddrBook>();
    // A record cut short ends the load; the records before it stay.
    if (!in.text(a->name) || !in.text(a->dn) || !in.text(a->info) || !in.int32(a->groupId) || !in.int32(a->id) ||
        !in.int32(a->state))
      break;
    addressees.push_back(std::move(a));
  }
}

void TAddressBook::LoadGroups() {
  const fs::path path = GroupFile();
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) > kGroupFileLimit && !ec) {
    // Too large to be ours: put aside, never destroyed; the next save writes
    // a fresh file.
    fs::path aside = path;
    aside += ".oversize";
    fs::rename(path, aside, ec);
    if (ec) fs::remove(path, ec);
    LogMessage(false, 'I', 1024, "data\\group.tbl > %llu: [%s]", static_cast<unsigned long long>(kGroupFileLimit),
               platform::program_name(aside).c_str());
  }
  if (!fs::exists(path, ec)) return;
  RecordReader in(read_whole(path));
  std::unordered_map<int32_t, std::vector<TAddrBook*>> by_id;
  for (auto& a : addressees) by_id[a->id].push_back(a.get());
  while (in.more()) {
    auto g = std::make_unique<TGroupBook>();
    int32_t count = 0;
    if (!in.text(g->name) || !in.int32(g->id) || !in.int32(count)) break;
    bool cut = false;
    for (int64_t i = 0; i < count; ++i) {
      int32_t member = 0;
      if (!in.int32(member)) {
        cut = true;
        break;
      }
      if (auto it = by_id.find(member); it != by_id.end())
        g->members.insert(g->members.end(), it->second.begin(), it->second.end());
    }
    if (cut) break;
    groups.push_back(std::move(g));
  }
}

void TAddressBook::LoadAB() {
  int64_t start = debug_on() ? now_ms() : 0;
  ResetBegin();
  try {
    groups.clear();
    addressees.clear();
    LoadAddressees();
    RenumberNegativeIds();
    if (debug_on()) {
      LogMessage(false, 'D', 1024, "[DEBUG] Загрузка адресной книги, Time=[%s]", FormatElapsed(now_ms() - start).c_str());
      start = now_ms();
    }
    LoadGroups();
    if (debug_on())
      LogMessage(false, 'D', 1024, "[DEBUG] Загрузка групп, Time=[%s]", FormatElapsed(now_ms() - start).c_str());
  } catch (const std::exception&) {
    LogMessage(false, 'E', 1024, "%s #300 LoadAB()[Загрузка адресной книги]", "[ERROR]");
  }
  ReSortByName();
  ResetEnd();
}

bool TAddressBook::SaveAB() {
  RenumberNegativeIds();
  std::ostringstream ab(std::ios::binary);
  for (const auto& a : addressees) {
    WriteStreamString(ab, a->name);
    WriteStreamString(ab, a->dn);
    WriteStreamString(ab, a->info);
    write_int32(ab, a->groupId);
    write_int32(ab, a->id);
    write_int32(ab, a->state);
  }
  std::ostringstream gr(std::ios::binary);
  for (const auto& g : groups) {
    WriteStreamString(gr, g->name);
    write_int32(gr, g->id);
    write_int32(gr, static_cast<int32_t>(g->members.size()));
    for (const TAddrBook* m : g->members) write_int32(gr, m->id);
  }
  if (view_) view_->SetExportEnabled(!addressees.empty());

  const fs::path ab_path = AbFile();
  const fs::path group_path = GroupFile();
  std::error_code ec;
  fs::create_directories(ab_path.parent_path(), ec);
  fs::path ab_temp = ab_path, group_temp = group_path;
  ab_temp += ".tmp";
  group_temp += ".tmp";
  // Both files are written before either is replaced, so a failure leaves
  // the old pair.
  bool ok = false;
  {
    std::ofstream a_out(ab_temp, std::ios::binary | std::ios::trunc);
    std::ofstream g_out(group_temp, std::ios::binary | std::ios::trunc);
    if (a_out && g_out) {
      const std::string a = ab.str(), g = gr.str();
      a_out.write(a.data(), static_cast<std::streamsize>(a.size()));
      g_out.write(g.data(), static_cast<std::streamsize>(g.size()));
      a_out.flush();
      g_out.flush();
      ok = a_out.good() && g_out.good();
    }
  }
  if (ok) {
    fs::rename(ab_temp, ab_path, ec);
    if (!ec) fs::rename(group_temp, group_path, ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(ab_temp, ec);
    fs::remove(group_temp, ec);
    LogMessage(false, 'E', 1024, "%s #300 SaveAB()[Сохранение адресной книги] [%s]", "[ERROR]",
               platform::program_name(ab_path).c_str());
  }
  return ok;
}

void TAddressBook::LoadColumns() {
  columnOrder = {0, 1, 2};
  std::ifstream in(ColumnFile(), std::ios::binary);
  if (!in) return;
  std::array<int32_t, 3> order{};
  for (auto& v : order)
    if (!read_int32(in, v)) return;  // a cut file keeps the default order
  columnOrder = order;
}

bool TAddressBook::SaveColumns() {
  std::ostringstream out(std::ios::binary);
  for (int32_t v : columnOrder) write_int32(out, v);
  const fs::path path = ColumnFile();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp";
  return write_replacing(path, temp, out.str());
}

void TAddressBook::SortAB(int direction, int key, int first, int last, int& iterations) {
  if (first < 0 || last >= static_cast<int>(addressees.size()) || last - first < 1) return;
  // A stable merge sort with the comparison of the list: equal keys can
  // never make it degenerate.
  std::stable_sort(addressees.begin() + first, addressees.begin() + last + 1,
                   [&](const std::unique_ptr<TAddrBook>& x, const std::unique_ptr<TAddrBook>& y) {
                     ++iterations;
                     const int c = AbCompareText(key_of(*x, key), key_of(*y, key));
                     return direction == 0 ? c < 0 : c > 0;
                   });
}

void TAddressBook::SortByColumn(int position) {
  if (position < 0 || position > 2) return;
  if (position == sortColumn) sortDirection = 1 - sortDirection;
  sortColumn = position;
  const int64_t start = debug_on() ? now_ms() : 0;
  int iterations = 0;
  if (!addressees.empty()) SortAB(sortDirection, position, 0, static_cast<int>(addressees.size()) - 1, iterations);
  if (debug_on())
    LogMessage(false, 'D', 1024, "[DEBUG] Сортировка адресной книги, Iter=[%d], Time=[%s]", iterations,
               FormatElapsed(now_ms() - start).c_str());
}

void TAddressBook::ReSortByName() {
  sortDirection = 1;
  SortByColumn(0);
}

void TAddressBook::DeleteAddresseesById(const std::vector<int32_t>& ids) {
  ResetBegin();
  for (auto& a : addressees)
    if (std::find(ids.begin(), ids.end(), a->id) != ids.end()) a->deleteMark = 1;
  for (auto& g : groups)
    std::erase_if(g->members, [](const TAddrBook* m) { return m->deleteMark != 0; });
  std::erase_if(addressees, [](const std::unique_ptr<TAddrBook>& a) { return a->deleteMark != 0; });
  ResetEnd();
}

// ---- DN parts and the dialog's rules ----

namespace {
std::string after_marker(std::string_view dn, std::string_view marker, bool cut_at_semicolon) {
  const size_t at = dn.find(marker);
  if (at == std::string_view::npos) return std::string(dn);
  std::string rest(dn.substr(at + marker.size()));
  const size_t semi = rest.find(';');
  if (semi != std::string::npos) {
    if (cut_at_semicolon)
      rest.resize(semi);
    else
      rest.erase(semi, 1);
  }
  return rest;
}
}  // namespace

std::string GetDNC(std::string_view dn) { return after_marker(dn, "C=", true); }
std::string GetDNO(std::string_view dn) { return after_marker(dn, "O=", true); }
std::string GetDNCN(std::string_view dn) { return after_marker(dn, "CN=", false); }

std::string BuildAbDN(std::string_view country, std::string_view org, std::string_view name) {
  std::string dn = "C=" + std::string(country) + ";O=" + std::string(org);
  if (!name.empty()) dn += ";CN=" + std::string(name);
  return dn;
}

std::string FilterAbDnPart(std::string_view text) {
  static constexpr std::string_view kAllowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_.-";
  std::string out;
  for (char c : text) {
    const char u = static_cast<char>(fold(static_cast<unsigned char>(c)));
    if (kAllowed.find(u) != std::string_view::npos) out += u;
  }
  return out;
}

std::string CheckNewGroupName(const TAddressBook& book, std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.size() > 128) return "Ведено недопустимое значение!";
  for (const auto& g : book.groups)
    if (g->name == name) return "Такая группа уже существует!";
  return {};
}

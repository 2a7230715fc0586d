// Fixtures of the connect tests: containers made record by record (hostile
// ones included), the client's main database with its folders, and a
// stand-in of the running client's window "Pelmora 5" that answers
// "arch:load" and "arch:delete" as the client does: the arch_tbl row and
// the archive database file, then "arch:load:ok" / "arch:delete:ok" sent
// back to the archive manager's window before its handler returns.
#pragma once
#include <poll.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/archiver_link.h"
#include "common/single_start.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/window_messages.h"

namespace arch_testing {

inline void SqlExec(const std::filesystem::path& db_file, const std::string& sql_utf8) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql_utf8.c_str(), nullptr, nullptr, &err);
  std::string why = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(why);
}

// The first column of every row, as UTF-8 ("" for NULL).
inline std::vector<std::string> SqlColumn(const std::filesystem::path& db_file, const std::string& sql_utf8) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_exec(
      db, sql_utf8.c_str(),
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  return rows;
}

// An archive database as a run makes it: the root folder (id 1) with the
// given name (UTF-8) and `messages` rows of msgs_tbl.
inline std::string ArchiveDatabaseBytes(const std::filesystem::path& scratch, const std::string& root_utf8,
                                        int messages) {
  std::filesystem::remove(scratch);
  SqlExec(scratch,
          "create table folders_tbl (id integer primary key, parent integer, name text, treeid integer);"
          "create table msgs_tbl (id integer primary key, folder integer, referens text);");
  std::string sql = "insert into folders_tbl values (1, 0, '";
  for (char c : root_utf8) sql += c == '\'' ? std::string("''") : std::string(1, c);
  sql += "', 7);";
  for (int i = 0; i < messages; ++i) sql += "insert into msgs_tbl (folder, referens) values (1, 'r');";
  SqlExec(scratch, sql);
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A container written record by record; names are Windows-1251.
class ContainerBuilder {
 public:
  ContainerBuilder& Dir(const std::string& name) { return Record(0, name, nullptr); }
  ContainerBuilder& File(const std::string& name, const std::string& data) { return Record(1, name, &data); }
  ContainerBuilder& Database(const std::string& name, const std::string& data) { return Record(2, name, &data); }
  void Save(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes_;
  }

 private:
  ContainerBuilder& Record(uint32_t kind, const std::string& name, const std::string* data) {
    U32(kind);
    U32(static_cast<uint32_t>(name.size()));
    bytes_ += name;
    if (data) {
      U32(static_cast<uint32_t>(data->size()));
      bytes_ += *data;
    }
    return *this;
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  std::string bytes_;
};

// The running client's window as far as archives go. `db` is the client's
// database, `client` its folder.
class ClientStandIn {
 public:
  ClientStandIn(std::filesystem::path client, std::filesystem::path db) : client_(std::move(client)), db_(std::move(db)) {
    ok_ = endpoint_.open(common::kClientWindowTitle, [this](uint32_t, std::string_view text) { return Handle(text); });
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{endpoint_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) endpoint_.serve_pending();
      }
    });
  }
  ~ClientStandIn() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  // Whether the archive manager's window answered the reply.
  int RepliesDelivered() const { return delivered_; }

 private:
  // The values by position: after the first ":" behind the first LF, and
  // after the next ":".
  static std::pair<std::string, std::string> Values(std::string_view text) {
    std::string a, b;
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return {};
    size_t c1 = text.find(':', lf);
    if (c1 == std::string_view::npos) return {};
    size_t e1 = text.find('\n', c1);
    a = std::string(text.substr(c1 + 1, e1 - c1 - 1));
    if (e1 == std::string_view::npos) return {a, b};
    size_t c2 = text.find(':', e1);
    if (c2 == std::string_view::npos) return {a, b};
    size_t e2 = text.find('\n', c2);
    b = std::string(text.substr(c2 + 1, e2 == std::string_view::npos ? std::string_view::npos : e2 - c2 - 1));
    return {a, b};
  }
  static std::string Quote(const std::string& cp1251) {
    std::string out = "'";
    // The client binds its 8-bit texts as they are.
    for (char c : cp1251) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  uint32_t Handle(std::string_view text) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      texts_.emplace_back(text);
    }
    const auto [name, tree] = Values(text);
    const char* reply = nullptr;
    if (text.find("arch:delete") != std::string_view::npos) {
      SqlExec(db_, "delete from arch_tbl where treename = " + Quote(tree));
      std::error_code ec;
      std::filesystem::remove(platform::join_path(client_, tree), ec);
      reply = "arch:delete:ok";
    } else if (text.find("arch:load") != std::string_view::npos) {
      if (SqlColumn(db_, "select archname from arch_tbl where archname = " + Quote(name)).empty())
        SqlExec(db_, "insert into arch_tbl (archname, treename, use) values (" + Quote(name) + ", " + Quote(tree) +
                         ", 1)");
      reply = "arch:load:ok";
    }
    if (reply && platform::send_copydata(common::kArchiverWindowTitle, 0, reply, 10000, &endpoint_)) ++delivered_;
    return 0;
  }

  std::filesystem::path client_, db_;
  platform::WindowEndpoint endpoint_;
  std::mutex mu_;
  std::vector<std::string> texts_;
  std::atomic<int> delivered_{0};
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace arch_testing

/*
 * Turns one log message into a MIME mail and hands it to the mail program named in the registry.
 * SendLogAlert checks the addresses and the program path, compose builds the text, message_file
 * puts it in a temporary file, and spawn_mailer starts the program with that file as standard
 * input. The alert does not wait for the program: its pid goes into the list behind mailers(),
 * which ReapMailers clears at the next alert or when called directly. Failures are logged with
 * notify off, so an alert cannot set off another one.
 */
#include "foundation/log_mail.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "foundation/logger.h"
#include "foundation/logger_settings.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/registry.h"

extern char** environ;

namespace {

constexpr char kMailClientKey[] = "Software\\Clients\\Mail";
constexpr size_t kMailClientMax = 1024;
constexpr char kBoundary[] = "=_pelmora_alert_part";
constexpr char kAttachmentName[] = "Pelmora 5.txt";

// Mail programs started and not yet collected.
std::vector<pid_t>& mailers() {
  static std::vector<pid_t> pids;
  return pids;
}

// Base64 in lines of 76 characters, as MIME bodies are written.
std::string mime_base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three input bytes give four characters, so a 76-character line holds 57 bytes. A short last
  // group is padded: the single byte 0x4D gives v = 0x4D0000, indexes 19 and 16, and so "TQ==".
  size_t line = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    const size_t n = data.size() - i < 3 ? data.size() - i : 3;
    if (n > 1) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
    if ((line += 4) == 76) {
      out += "\r\n";
      line = 0;
    }
  }
  // A full line got its CR LF in the loop, so only a partly filled one still needs it. Empty input
  // gives empty output.
  if (line) out += "\r\n";
  return out;
}

std::string crlf_lines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ok tells a file that could not be opened from an empty one, since both give an empty string.
std::string read_whole(const std::filesystem::path& p, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = static_cast<bool>(in);
  return ok ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// Account and recipient enter the headers unchanged, so they must have passed IsPlainMailAddress:
// a line break in one would begin a new header. The fixed boundary cannot occur inside a part,
// because both bodies are base64, whose alphabet has no '-' or '_'.
std::string compose(const LoggerSettings& s, const std::string& body_utf8, const std::filesystem::path& log) {
  std::string m;
  m += "From: " + s.LogMailAccount() + "\r\n";
  m += "To: " + s.LogMailRecipient() + "\r\n";
  m += "Subject: Pelmora 5\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n\r\n";
  m += std::string("--") + kBoundary + "\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  m += mime_base64(crlf_lines(body_utf8));
  bool have_log = false;
  const std::string day_log = read_whole(log, have_log);
  // A day log that cannot be opened only costs the attachment; the alert still goes out.
  if (have_log) {
    m += std::string("--") + kBoundary + "\r\n";
    m += std::string("Content-Type: text/plain; charset=UTF-8; name=\"") + kAttachmentName + "\"\r\n";
    m += std::string("Content-Disposition: attachment; filename=\"") + kAttachmentName + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += mime_base64(day_log);
  }
  m += std::string("--") + kBoundary + "--\r\n";
  return m;
}

// The message in an unlinked temporary file, positioned at its start.
int message_file(const std::string& message) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelmora-alert-XXXXXX").string();
  // O_CLOEXEC keeps this descriptor out of started programs; the duplicate that spawn_mailer
  // places on descriptor 0 does not carry the flag.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(tmpl.c_str());
  size_t done = 0;
  while (done < message.size()) {
    ssize_t n = ::write(fd, message.data() + done, message.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // The child's standard input shares this file offset, so without the rewind it would start
  // reading at the end and find no message.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool spawn_mailer(const std::filesystem::path& program, int stdin_fd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  std::string prog = program.string();
  // -t makes the program take the recipients from the message headers, so no address appears on
  // the command line; -oi stops a line holding a single dot from ending the message.
  char opt_t[] = "-t";
  char opt_oi[] = "-oi";
  char* argv[] = {prog.data(), opt_t, opt_oi, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  mailers().push_back(pid);
  return true;
}

}  // namespace

bool IsPlainMailAddress(std::string_view a) {
  // Exactly one '@' with text on both sides is required. In "a@b@c" the first is at 1 and the
  // second search finds one at 3, so the text is refused.
  size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size() || a.find('@', at + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : a) {
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::string_view(",;<>\"()[]\\:").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

void ReapMailers(bool wait) {
  auto& pids = mailers();
  for (auto it = pids.begin(); it != pids.end();) {
    int status = 0;
    pid_t r;
    do {
      // With WNOHANG a result of 0 means the child is still running and its pid stays listed. A
      // pid or an error other than EINTR removes the entry.
      r = ::waitpid(*it, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      ++it;  // still running
    } else {
      it = pids.erase(it);  // ended, or no longer our child
    }
  }
}

void SendLogAlert(const LoggerSettings& settings, char level, const std::string& message) {
  ReapMailers(false);
  const int64_t now = platform::now_seconds();
  std::tm tm{};
  // If the local time cannot be had, the zeroed fields print as 1900-01-00 00:00:00 and the alert
  // goes on.
  if (!platform::local_time(now, tm)) tm = std::tm{};
  char date[64], time_of_day[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(time_of_day, sizeof time_of_day, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);

  std::optional<std::string> client =
      platform::Registry::get_string(platform::Hive::LocalMachine, kMailClientKey, "");
  if (!client) return;
  if (client->size() > kMailClientMax - 1) client->resize(kMailClientMax - 1);
  // Logged before the checks below, so the log shows which program was configured even when the
  // alert is then refused.
  LogMessage(false, 'I', 1024, "%s", client->c_str());

  const std::string account = settings.LogMailAccount();
  const std::string recipient = settings.LogMailRecipient();
  if (!IsPlainMailAddress(account) || !IsPlainMailAddress(recipient)) {
    LogMessage(false, 'E', 1024, "Оповещение по почте не отправлено: адрес не принят [%s] [%s]", account.c_str(),
               recipient.c_str());
    return;
  }
  const std::filesystem::path program = platform::disk_path(*client);
  if (!program.is_absolute()) {
    LogMessage(false, 'E', 1024, "Оповещение по почте не отправлено: программа [%s] задана не полным путем",
               client->c_str());
    return;
  }

  std::string body = "Пользователь :" + settings.LogLastClientDN() + "\nДата :" + date + " " + time_of_day +
                     "\nОшибка: " + level + ": " + message + "\nПодробности см. в протоколе.";

  char day[64];
  std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  // The folder is named by the same tm as the date in the body, so both refer to one day even if
  // midnight passes meanwhile.
  const std::filesystem::path day_log = platform::store_disk_path(
      settings.LogWorkDir() + "data\\logs\\" + day + "\\Pelmora 5\\Pelmora 5.txt");

  // The body is converted from CP1251 because compose declares the part as UTF-8.
  const int fd = message_file(compose(settings, platform::cp1251_to_utf8(body), day_log));
  if (fd < 0 || !spawn_mailer(program, fd))
    LogMessage(false, 'E', 1024, "Оповещение по почте не отправлено: программа [%s] не запущена", client->c_str());
  // The child has its own duplicate, so closing here does not cut off its input; the unlinked file
  // disappears with the last descriptor.
  if (fd >= 0) ::close(fd);
}

// The test store server: the server half of the store line protocol on a
// provider session in the server role. One folder per user ("dwn", "upl"),
// shared "$DESKTOP$..." boards, certificate files served by their store
// names, a transcript of every exchange and a fault script.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace teststore {

// What the fault script asks for; every entry is optional.
struct Faults {
  bool negative_greeting = false;  // "greeting -" ("greeting -167": one that names 167)
  bool greeting_167 = false;
  int user_refusal = 0;            // "user 138" / "user 139": USER refused with that number
                                   // ("user both": a refusal naming 139 and 138)
  bool refuse_list_p = false;      // "nolistp": "LIST P" refused (tagged), as by an older server
  int bad_tag_reply = 0;           // "badtag N": the N-th tagged reply carries a wrong tag
  bool stor_limit = false;         // "stor 167": STOR refused with 167
  bool stor_denied = false;        // "stor 550": STOR refused as access denied
  bool kill_denied = false;        // "kill 550": KILL refused as access denied
  int64_t cut_after = -1;          // "cut K": the connection ends after K bytes of a download
  std::string silent_on;           // "silence WORD": no reply to that command
  std::string long_reply_on;       // "longline WORD": a reply line of 5000 characters
  int list_extra = 0;              // "listextra N": N more lines than announced
  std::string confirm_container;   // "confirm-signer NAME": confirmations signed by that container
  bool defer_check = false;        // "defer": an upload is kept unchecked, its final reply negative
  std::string confirm_name;        // "confirm-name NAME": confirmations name that message instead
  bool hostile_names = false;      // "hostile": listings carry names that are not one component
  bool short_pass = false;         // "pass short": a PASS reply too short for two halves
  std::string receipt_error;       // "receipt-error [TEXT]": receipts read "<name>\r\nERROR=TEXT" (default "1:0")
  int64_t cut_upload = -1;         // "cut-upload K [N]": the first N uploads (default 1) end the
  int cut_uploads = 1;             // connection after at most K bytes
  int strikes = -1;                // "strikes N": "cut" and "silence" strike N times in the run (-1: always)
  bool hand_over = false;          // "handover": a message and its receipt leave "dwn" once the receipt is written
};

// Reads a script: one directive per line, "#" starts a comment. False with
// a message for an unknown directive.
bool parse_faults(const std::string& text, Faults& out, std::string& error);

struct ServerConfig {
  std::filesystem::path root;        // users/, boards/
  std::string address = "127.0.0.1";
  int port = 0;                      // 0: any free port
  std::string container = "store";   // the server's key container
  std::filesystem::path certs;       // folder of DER certificates served as store files
  std::filesystem::path transcript;  // empty: none
  std::filesystem::path port_file;   // receives the port once listening
  int idle_seconds = 60;             // stops after this long without a connection
  int max_run_seconds = 600;         // and after this long in any case
  // The certificate directory of the server's own session; unset: the
  // library's default. An empty text names none: look-ups fail at once.
  std::optional<std::string> directory_url;
  Faults faults;
};

// Certificates by their store names "$$Certificate$$<DN>$SER$<Base64>".
class CertificateFiles {
 public:
  void Load(const std::filesystem::path& folder);
  const std::vector<uint8_t>* Find(const std::string& name) const;
  // The short DN of the certificate with this serial; empty when unknown.
  std::string SubjectOf(const std::vector<uint8_t>& serial) const;
  // Every certificate of a subject (compared in short form).
  std::vector<std::vector<uint8_t>> OfSubject(const std::string& dn) const;
  size_t size() const { return files_.size(); }

 private:
  std::map<std::string, std::vector<uint8_t>> files_;
  std::map<std::vector<uint8_t>, std::string> subjects_;
  std::map<std::string, std::vector<std::vector<uint8_t>>> by_subject_;
};

class Transcript {
 public:
  explicit Transcript(const std::filesystem::path& file);
  void Line(int connection, const std::string& text);

 private:
  std::mutex mutex_;
  std::filesystem::path file_;
};

// Runs until the idle time or the run-time bound passes. Returns the exit
// code of the program.
int run_server(const ServerConfig& config);

// Serves one connection already accepted on fd (taken over) until it ends,
// as run_server does for each caller; for feeding the server's command
// parser in-process.
void serve_connection(const ServerConfig& config, int fd);

// True for "127.x.y.z".
bool is_loopback_address(const std::string& address);

}  // namespace teststore

// Free helpers of the socket transport: address texts, name comparison,
// Winsock error texts, cooperative sleeping, the process-wide abort flag,
// listening sockets and the machine's own names.
#pragma once
#include <netinet/in.h>
#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenby {

// 7 to 15 characters, only digits and dots, exactly three dots.
bool is_dotted_ipv4(std::string_view text);
// Converts a dotted text whose four parts are decimal numbers up to 255.
std::optional<in_addr> parse_dotted_ipv4(std::string_view text);
// The first IPv4 address of a host look-up; the look-up's Winsock error in
// *wsa_error on failure.
std::optional<in_addr> resolve_ipv4(const std::string& host, unsigned* wsa_error = nullptr);
std::string dotted_text(in_addr addr);

// Case-blind comparison of at most n characters (-1, 0, 1).
int name_ncompare(std::string_view a, std::string_view b, size_t n);
int name_compare(std::string_view a, std::string_view b);

// The text of a Winsock error number ("Unknown network error" otherwise).
const char* wsa_error_text(unsigned code);

// Sleeps ms milliseconds (when above 0), then dispatches pending messages.
void sleep_and_pump(int ms);

// The process-wide abort flag honoured by every connection.
void abort_all();
bool aborted_all();

// A listening TCP socket on the name (empty: any address) and port, or -1.
int tcp_listen(const std::string& name, int port);
// Accepts one connection; -1 on failure.
int tcp_accept(int listener);

// For its life, SIGPIPE is held back in the calling thread, and one raised
// meanwhile is taken before the thread's mask is restored (errno kept): a
// write that another library makes to a closed connection then fails with
// EPIPE instead of ending the host, whose own SIGPIPE setting is untouched.
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// At most 32 names by which this machine knows itself.
using LocalNames = std::vector<std::string>;
void local_names_build(LocalNames& list);
bool local_names_has(const LocalNames& list, const std::string& name);

}  // namespace quenby

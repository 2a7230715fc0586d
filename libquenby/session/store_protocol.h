// StoreProtocol: the texts of the remote store's line protocol that do not
// depend on a connection: reply classes, the transport-to-result map, the
// operating-system text of the login and the proxy URL.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenby {

// Limits of the protocol.
inline constexpr size_t kStoreCommandMax = 8191;  // a command with its tag, without the NUL
inline constexpr int32_t kStoreReplyMax = 4095;   // a reply line
inline constexpr size_t kStoreHalfMax = 127;      // key tags and halves of the PASS reply
inline constexpr size_t kStoreOsTextMax = 126;
inline constexpr int kStoreDefaultTimeout = 120;

// The step of an exchange whose transport failure is mapped.
enum class StoreStep { kConnect, kSend, kReceive };

// ExtErrorCode of a failed TSOCK operation in that step.
int store_transport_code(StoreStep step, int sock_result);

// 0 for a positive reply; 140 for a negative one that holds "167"; 132
// for any other negative reply ("-" first).
int store_reply_code(std::string_view reply);

// A version record of the platform, as the login's system text reads it.
struct StoreOsVersion {
  enum Platform { kWin32s = 0, kWindows9x = 1, kWindowsNt = 2, kOther = 3 };
  int platform = kOther;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  std::string service_pack;
};

// The name of a version from the table of known systems.
std::string store_os_name(const StoreOsVersion& version);
// "%s %s (Build %u)" of a record, at most 126 characters; "Unknown
// Windows" alone without a record, which is the case on this platform.
std::string store_os_text(const std::optional<StoreOsVersion>& version);
std::string store_os_text();

// The proxy URL of a store or directory connection; empty for no proxy
// (an empty host or a type outside 1 to 4). Port 0 means 3128.
std::string store_proxy_url(int type, std::string_view host, int port, std::string_view user,
                            std::string_view password, std::string_view exclusions);

// The number between "[" and "]" of a reply; 0 without "[".
long store_reply_number(std::string_view reply);

}  // namespace quenby

// The LDAP client's seam to the TLS layer and the SASL binding of the
// transport: the few calls the client makes, in one place.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quenby {

class TSOCK;
class TSASL;
class TlsContext;
struct TlsSessionInfo;

// TLS: results are transport codes (0 success, 40..54 TLS failures).
int ldap_tls_context_new(std::unique_ptr<TlsContext>& context, const char* key_file, const char* certificate_file,
                         const char* ca_file, const char* ca_folder, int verify, int depth);
int ldap_tls_connect(TSOCK& socket, TlsContext* context);
const TlsSessionInfo* ldap_tls_info(TSOCK& socket);

// One SASL client exchange over TSASL; results are those of the SASL
// library (0 done, 1 continue, negative failures).
class LdapSaslBinding {
 public:
  LdapSaslBinding();
  ~LdapSaslBinding();
  LdapSaslBinding(const LdapSaslBinding&) = delete;
  LdapSaslBinding& operator=(const LdapSaslBinding&) = delete;

  void set_logger(std::function<void(int level, const char* text)> fn);
  int open_client(const char* library_folder, const char* mechanism, const char* service, const char* server_name,
                  TSOCK& socket, const char* user, const char* password);
  int client_start(const std::uint8_t** out, int* out_length);
  int client_step(const std::uint8_t* in, int in_length, const std::uint8_t** out, int* out_length);
  std::string announced_mechanism() const;
  void reset();

 private:
  static void log_thunk(void* owner, int level, const char* text);
  std::unique_ptr<TSASL> sasl_;
  std::function<void(int, const char*)> log_;
};

}  // namespace quenby

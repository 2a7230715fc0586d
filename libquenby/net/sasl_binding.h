// TSASL: the SASL library (libsasl2) loaded at run time and bound function
// by function, with one client or server session per connection and the
// callbacks the library asks for.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace quenby {

struct sasl_conn;  // opaque session of the SASL library

// The SASL library's callback entry and secret layouts.
struct SaslCallback {
  unsigned long id;
  int (*proc)();
  void* context;
};
struct SaslSecret {
  unsigned long len;
  unsigned char data[1];
};

// SASL results used here.
enum SaslResult : int {
  kSaslOk = 0,
  kSaslContinue = 1,
  kSaslFail = -1,
  kSaslNoMem = -2,
  kSaslBadParam = -7,
  kSaslNotInit = -12,
  kSaslBadAuth = -13,
};

// Callback identifiers.
enum SaslCallbackId : unsigned long {
  kSaslCbGetopt = 1,
  kSaslCbLog = 2,
  kSaslCbGetpath = 3,
  kSaslCbRelease = 0x21,
  kSaslCbUser = 0x4001,
  kSaslCbAuthname = 0x4002,
  kSaslCbPass = 0x4004,
  kSaslCbCheckPass = 0x8005,
  kSaslCbSetPass = 0x8006,
  kSaslCbCanonUser = 0x8007,
};

struct SaslApi {
  void (*sasl_version)(const char**, int*);
  void (*sasl_dispose)(sasl_conn**);
  int (*sasl_client_init)(const SaslCallback*);
  int (*sasl_client_new)(const char*, const char*, const char*, const char*, const SaslCallback*, unsigned,
                         sasl_conn**);
  int (*sasl_client_start)(sasl_conn*, const char*, void**, const char**, unsigned*, const char**);
  int (*sasl_client_step)(sasl_conn*, const char*, unsigned, void**, const char**, unsigned*);
  int (*sasl_server_init)(const SaslCallback*, const char*);
  int (*sasl_server_new)(const char*, const char*, const char*, const char*, const char*, const SaslCallback*,
                         unsigned, sasl_conn**);
  int (*sasl_server_start)(sasl_conn*, const char*, const char*, unsigned, const char**, unsigned*);
  int (*sasl_server_step)(sasl_conn*, const char*, unsigned, const char**, unsigned*);
  int (*sasl_encode64)(const char*, unsigned, char*, unsigned, unsigned*);
  int (*sasl_decode64)(const char*, unsigned, char*, unsigned, unsigned*);
  // Optional: the session's property interface, for the server side's
  // stored passwords.
  void* (*sasl_auxprop_getctx)(sasl_conn*);
  int (*prop_set)(void*, const char*, const char*, int);
};

// The SASL library file: "<folder>/libsasl2.so.2" when that exists, else the
// same beside this library's own module, else the bare name for the
// system's search order. The folder is an 8-bit program path.
std::string sasl_locate(const char* folder, std::string* path_out = nullptr);
// Loads and binds the library: 0 loaded (now or before), else not 0 and
// nothing stays loaded.
int sasl_load(const std::string& path);
const SaslApi* sasl_api();
// Test hook: forget a loaded library (no session may be open).
void sasl_library_forget();

class TSASL {
 public:
  using LogFn = void (*)(void* owner, int level, const char* text);
  // Non-zero: the password is right.
  using CheckFn = int (*)(void* owner, const char* user, const char* password);
  // Writes the user's password (zero-terminated) into buffer; 0 found.
  using SourceFn = int (*)(void* owner, const char* user, char* buffer, int size);

  TSASL();
  ~TSASL();
  TSASL(const TSASL&) = delete;
  TSASL& operator=(const TSASL&) = delete;

  int open_client(const char* library_folder, const char* mechanisms, const char* service, const char* server_name,
                  bool base64, int socket, const char* user, const char* password);
  int client_start(const char** out, unsigned* out_length);
  int client_step(const char* input, unsigned input_length, const char** out, unsigned* out_length);

  int open_server(const char* library_folder, const char* application, const char* service,
                  const char* server_name, const char* realm, unsigned flags, bool base64, int socket);
  int server_start(const char* mechanism, const char* input, unsigned input_length, const char** out,
                   unsigned* out_length);
  int server_step(const char* input, unsigned input_length, const char** out, unsigned* out_length);

  // Ends the session and forgets the connection data; the registered
  // functions and the NTLM options stay.
  void reset();

  void set_logger(void* owner, LogFn fn) {
    log_ctx = owner;
    log_fn = fn;
  }
  void set_password_check(void* owner, CheckFn fn) {
    check_ctx = owner;
    check_fn = fn;
  }
  void set_password_source(void* owner, SourceFn fn) {
    source_ctx = owner;
    source_fn = fn;
  }
  void set_ntlm_v2(int32_t value) { ntlm_v2 = value; }
  void set_ntlm_server(const char* text) {
    if (text)
      ntlm_server = std::make_unique<std::string>(text);
    else
      ntlm_server.reset();
  }

  // --- fields ---
  std::unique_ptr<std::string> plugin_path;  // no operation sets it
  std::string user;
  std::string authname;
  std::string password;
  std::string announced_mechanism;
  CheckFn check_fn = nullptr;
  SourceFn source_fn = nullptr;
  LogFn log_fn = nullptr;
  void* check_ctx = nullptr;
  void* source_ctx = nullptr;
  void* log_ctx = nullptr;
  const char* implementation = nullptr;
  int32_t version = 0;
  std::unique_ptr<std::string> ntlm_server;
  int32_t ntlm_v2 = 2;
  sasl_conn* connection = nullptr;
  SaslCallback client_callbacks[8];
  SaslCallback server_callbacks[9];
  std::string mechanisms;
  std::string service;
  std::string local_address;
  std::string remote_address;
  std::string server_name;
  bool client_ready = false;
  bool server_ready = false;
  bool base64 = false;
  std::string scratch;

  // The callbacks the tables name; public so that they can be called as
  // the SASL library calls them.
  static int cb_log(void* context, int level, const char* message);
  static int cb_path(void* context, const char** path_out);
  static int cb_simple(void* context, int id, const char** result_out, unsigned* length_out);
  static int cb_secret(sasl_conn* connection, void* context, int id, SaslSecret** secret_out);
  static int cb_getopt(void* context, const char* plugin, const char* option, const char** result_out,
                       unsigned* length_out);
  static int cb_release(void* first, void* block);
  static int cb_server_secret(sasl_conn* connection, void* context, int id, SaslSecret** secret_out);
  static int cb_canon_user(sasl_conn* connection, void* context, const char* in, unsigned in_length, unsigned flags,
                           const char* realm, char* out, unsigned out_max, unsigned* out_length);
  static int cb_check_pass(sasl_conn* connection, void* context, const char* user, const char* password,
                           unsigned password_length, void* properties);
  static int cb_set_pass(sasl_conn* connection, void* context, const char* user, const char* password,
                         unsigned password_length, void* properties, unsigned flags);

 private:
  int open_common(const char* library_folder, const char* service, const char* server_name, bool base64_on,
                  int socket, bool client);
  int encode_output(const char** out, unsigned* out_length);
  int decode_input(const char*& input, unsigned& input_length);
  void log_line(int level, const std::string& text);

  struct SecretFree {
    void operator()(SaslSecret* s) const;
  };
  std::unique_ptr<SaslSecret, SecretFree> secret_;  // the last secret handed out
  std::string current_user_;                         // the identity being authenticated
};

}  // namespace quenby

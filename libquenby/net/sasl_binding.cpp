/*
 * Runs SASL client and server sessions through a library loaded at run time. An open call resets
 * the object, loads the library if the process has not done so yet, describes both ends of the
 * socket and creates the connection; only then do the start and step calls get past their ready
 * check. Where base64 is on, input is decoded before the library call and output is encoded after
 * it, both by way of scratch. During these calls the library fetches names, passwords, options and
 * paths through the callback tables, whose context is the TSASL itself.
 */
#include "net/sasl_binding.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/modules.h"
#include "platform/paths.h"

namespace quenby {
namespace {

std::mutex g_load_lock;  // the SASL-load lock
platform::Module g_module;
SaslApi g_api{};
// Points to g_api once that table is complete and is null otherwise. Readers go through this
// pointer and take no lock; g_api and g_module are changed only by sasl_load and
// sasl_library_forget.
std::atomic<const SaslApi*> g_loaded{nullptr};

const std::string& library_file() {
  static const std::string name = platform::linux_module_name("sasl.dll");
  return name;
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload answers false for a missing or unreadable path where the other one
  // would throw.
  return std::filesystem::is_regular_file(p, ec);
}

// Overwrites a secret before its memory goes back.
void wipe(std::string& s) {
  // Writes through a volatile pointer have to be carried out; plain stores to memory that is about
  // to be freed could be optimised away.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}
void wipe(char* p, size_t n) {
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// Plug-ins come only from the folder of the distribution beside the loaded
// library ("sasl2" next to it), never from the current folder.
std::string plugin_folder() {
  // Worked out on the first call and then fixed for the process, so the library must be loaded by
  // then or the fallback stays. dladdr on sasl_version yields the file the library was really
  // loaded from: one in /opt/app/lib gives /opt/app/lib/sasl2.
  static std::string folder = [] {
    Dl_info info{};
    const SaslApi* api = g_loaded.load();
    if (api && ::dladdr(reinterpret_cast<void*>(api->sasl_version), &info) && info.dli_fname) {
      auto dir = std::filesystem::path(info.dli_fname).parent_path() / "sasl2";
      // dli_fname can be relative when the library was loaded that way; such a path would depend
      // on the current folder, so the fixed one is used instead.
      if (dir.is_absolute()) return dir.string();
    }
    return std::string("/usr/lib/x86_64-linux-gnu/sasl2");
  }();
  return folder;
}

// "dotted;port" of one end of a socket; false when not available.
bool end_text(int socket, bool local, std::string& out, std::string* dotted = nullptr) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = local ? ::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len)
                 : ::getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &len);
  // Only IPv4 ends are described. Any other address family gives false, which makes open_common
  // fail with kSaslBadParam.
  if (rc != 0 || sa.sin_family != AF_INET) return false;
  char addr[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr)) {
    out = "unknown;unknown";
    return true;
  }
  // The port is stored in network byte order: the bytes 01 85 are port 389, but would read as
  // 34049 on a little-endian machine without ntohs.
  out = std::string(addr) + ";" + std::to_string(ntohs(sa.sin_port));
  if (dotted) *dotted = addr;
  return true;
}

// The host name of an end by a reverse look-up, else its dotted address.
std::string end_name(int socket, bool local) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = local ? ::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len)
                 : ::getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc != 0) return {};
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the call fail when no name is registered, and the dotted form below takes
  // over. The look-up may wait on the resolver.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), len, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
    return host;
  char addr[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
  return addr;
}

template <typename F>
int (*as_proc(F f))() {
  // The library calls each entry with the signature its identifier implies.
  return reinterpret_cast<int (*)()>(reinterpret_cast<void*>(f));
}

// The tables handed to the library's process-wide start-up. The library
// keeps the first table it is given for the life of the process, so it must
// never be one that a TSASL owns; without a context the callbacks answer
// their defaults.
const SaslCallback* global_client_table() {
  static const SaslCallback table[] = {
      {kSaslCbLog, as_proc(&TSASL::cb_log), nullptr},
      {kSaslCbGetpath, as_proc(&TSASL::cb_path), nullptr},
      {kSaslCbGetopt, as_proc(&TSASL::cb_getopt), nullptr},
      {0, nullptr, nullptr},
  };
  return table;
}
// One table serves both roles, since logging, plug-in path and options are all that start-up is
// given; the callbacks tied to one session are in the tables of each TSASL.
const SaslCallback* global_server_table() { return global_client_table(); }

}  // namespace

// --- locating and loading ---

std::string sasl_locate(const char* folder, std::string* path_out) {
  std::string found;
  if (folder && *folder) {
    std::string f = folder;
    // One closing separator of either style is dropped, so "/opt/app/" and "/opt/app" lead to the
    // same file.
    if (!f.empty() && (f.back() == '\\' || f.back() == '/')) f.pop_back();
    auto p = platform::disk_path(f) / library_file();
    if (is_file(p)) found = p.string();
  }
  if (found.empty()) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&sasl_locate), &info) && info.dli_fname) {
      auto p = std::filesystem::path(info.dli_fname).parent_path() / library_file();
      if (p.is_absolute() && is_file(p)) found = p.string();
    }
  }
  if (found.empty()) found = library_file();
  if (path_out) *path_out = found;
  return found;
}

// Returns 0 when loaded, 1 when the module cannot be opened and 2 when a required function is
// missing. It takes no lock itself: the caller holds g_load_lock, as open_common does. Once a
// library is loaded, a different path has no effect until sasl_library_forget is called.
int sasl_load(const std::string& path) {
  if (g_loaded.load()) return 0;
  // A slash marks a path found by sasl_locate; a bare name goes to the system search.
  bool ok = path.find('/') != std::string::npos ? g_module.load(path) : g_module.load_system(path);
  if (!ok) return 1;
  SaslApi api{};
  // names and slots are parallel lists of twelve entries in the same order. A function added to
  // one needs its slot at the same position in the other, or pointers end up under the wrong
  // signature.
  const char* names[] = {"sasl_version",      "sasl_dispose",     "sasl_client_init", "sasl_client_new",
                         "sasl_client_start", "sasl_client_step", "sasl_server_init", "sasl_server_new",
                         "sasl_server_start", "sasl_server_step", "sasl_encode64",    "sasl_decode64"};
  void** slots[] = {reinterpret_cast<void**>(&api.sasl_version),      reinterpret_cast<void**>(&api.sasl_dispose),
                    reinterpret_cast<void**>(&api.sasl_client_init),  reinterpret_cast<void**>(&api.sasl_client_new),
                    reinterpret_cast<void**>(&api.sasl_client_start), reinterpret_cast<void**>(&api.sasl_client_step),
                    reinterpret_cast<void**>(&api.sasl_server_init),  reinterpret_cast<void**>(&api.sasl_server_new),
                    reinterpret_cast<void**>(&api.sasl_server_start), reinterpret_cast<void**>(&api.sasl_server_step),
                    reinterpret_cast<void**>(&api.sasl_encode64),     reinterpret_cast<void**>(&api.sasl_decode64)};
  if (g_module.bind(names, slots) != 0) return 2;  // bind unloads the module
  // These two are looked up outside the required list, so a library without them still loads;
  // cb_canon_user checks both before use.
  api.sasl_auxprop_getctx = reinterpret_cast<void* (*)(sasl_conn*)>(g_module.symbol("sasl_auxprop_getctx"));
  api.prop_set = reinterpret_cast<int (*)(void*, const char*, const char*, int)>(g_module.symbol("prop_set"));
  g_api = api;
  // Published last, so that a thread which sees the pointer also sees a filled table.
  g_loaded.store(&g_api);
  return 0;
}

const SaslApi* sasl_api() { return g_loaded.load(); }

void sasl_library_forget() {
  std::lock_guard<std::mutex> lock(g_load_lock);
  // The pointer goes first, then the table, then the code it refers to. Sessions must be finished
  // before this call, because the function pointers they use lead into the unloaded module.
  g_loaded.store(nullptr);
  g_api = SaslApi{};
  g_module.unload();
}

// --- TSASL ---

void TSASL::SecretFree::operator()(SaslSecret* s) const {
  if (!s) return;
  wipe(reinterpret_cast<char*>(s->data), s->len);
  std::free(s);
}

// Each entry carries this as its context, so the object must stay at the same address for as long
// as a connection uses the tables. An entry with identifier 0 ends each list.
TSASL::TSASL() {
  const SaslCallback client[8] = {
      {kSaslCbLog, as_proc(&cb_log), this},        {kSaslCbGetpath, as_proc(&cb_path), this},
      {kSaslCbUser, as_proc(&cb_simple), this},    {kSaslCbAuthname, as_proc(&cb_simple), this},
      {kSaslCbPass, as_proc(&cb_secret), this},    {kSaslCbGetopt, as_proc(&cb_getopt), this},
      {kSaslCbRelease, as_proc(&cb_release), this}, {0, nullptr, nullptr},
  };
  // The password entry differs from the client's: cb_server_secret asks source_fn for the password
  // of the current user, whereas cb_secret hands out the password stored in the object.
  const SaslCallback server[9] = {
      {kSaslCbLog, as_proc(&cb_log), this},
      {kSaslCbGetpath, as_proc(&cb_path), this},
      {kSaslCbCanonUser, as_proc(&cb_canon_user), this},
      {kSaslCbCheckPass, as_proc(&cb_check_pass), this},
      {kSaslCbSetPass, as_proc(&cb_set_pass), this},
      {kSaslCbGetopt, as_proc(&cb_getopt), this},
      {kSaslCbPass, as_proc(&cb_server_secret), this},
      {kSaslCbRelease, as_proc(&cb_release), this},
      {0, nullptr, nullptr},
  };
  std::memcpy(client_callbacks, client, sizeof client);
  std::memcpy(server_callbacks, server, sizeof server);
}

TSASL::~TSASL() {
  reset();
  // reset leaves ntlm_server alone, as it does ntlm_v2 and the log, source and check functions, so
  // these settings carry over from one open to the next.
  ntlm_server.reset();
}

void TSASL::reset() {
  client_ready = false;
  server_ready = false;
  base64 = false;
  if (connection) {
    // Disposal comes before the wiping below, since the library may still call back into this
    // object or use the secret it was handed. After sasl_library_forget there is no table to call
    // through, and the pointer is simply dropped.
    if (const SaslApi* api = sasl_api()) api->sasl_dispose(&connection);
    connection = nullptr;
  }
  plugin_path.reset();
  wipe(user);
  wipe(authname);
  wipe(password);
  announced_mechanism.clear();
  mechanisms.clear();
  wipe(scratch);
  service.clear();
  local_address.clear();
  remote_address.clear();
  server_name.clear();
  implementation = nullptr;
  version = 0;
  secret_.reset();
  wipe(current_user_);
}

// The part shared by both roles. It starts with reset, so session values such as user and password
// must be set after it returns, and it leaves both ready flags false for the caller to raise at
// the very end.
int TSASL::open_common(const char* library_folder, const char* service_name, const char* server, bool base64_on,
                       int socket, bool client) {
  reset();
  {
    // The lock covers finding and loading only; it is released before the socket queries and the
    // name look-up, which may be slow.
    std::lock_guard<std::mutex> lock(g_load_lock);
    if (sasl_load(sasl_locate(library_folder)) != 0) return kSaslBadParam;
  }
  const SaslApi& api = *sasl_api();
  int v = 0;
  api.sasl_version(&implementation, &v);
  version = v;
  if (!end_text(socket, true, local_address) || !end_text(socket, false, remote_address)) {
    local_address.clear();
    remote_address.clear();
    return kSaslBadParam;
  }
  service = service_name ? service_name : "";
  // Without a name the client names the server it talks to, the server
  // itself.
  server_name = server && *server ? server : end_name(socket, !client);
  base64 = base64_on;
  return kSaslOk;
}

int TSASL::open_client(const char* library_folder, const char* mechanism_list, const char* service_name,
                       const char* server, bool base64_on, int socket, const char* user_name,
                       const char* user_password) {
  int r = open_common(library_folder, service_name, server, base64_on, socket, true);
  if (r != kSaslOk) return r;
  user = user_name ? user_name : "";
  authname = user;
  password = user_password ? user_password : "";
  if (mechanism_list) {
    mechanisms = mechanism_list;
    // Only the exact text "NTLM" is announced as GSS-SPNEGO; a list such as "NTLM PLAIN" is
    // announced unchanged. mechanisms keeps the original text, because that is what client_start
    // gives the library. server_start maps the name back.
    announced_mechanism = mechanisms == "NTLM" ? "GSS-SPNEGO" : mechanisms;
  }
  const SaslApi& api = *sasl_api();
  // Called on every open, and always with the process-wide table. The tables of this object go
  // only to sasl_client_new below, whose connection is disposed in reset.
  r = api.sasl_client_init(global_client_table());
  if (r != kSaslOk) return r;
  r = api.sasl_client_new(service.c_str(), server_name.c_str(), local_address.c_str(), remote_address.c_str(),
                          client_callbacks, 0, &connection);
  if (r != kSaslOk) {
    if (connection) api.sasl_dispose(&connection);
    connection = nullptr;
    return r;
  }
  // Raised only when the connection exists, so after any earlier return client_start and
  // client_step answer kSaslNotInit.
  client_ready = true;
  return kSaslOk;
}

int TSASL::open_server(const char* library_folder, const char* application, const char* service_name,
                       const char* server, const char* realm, unsigned flags, bool base64_on, int socket) {
  int r = open_common(library_folder, service_name, server, base64_on, socket, false);
  if (r != kSaslOk) return r;
  const SaslApi& api = *sasl_api();
  r = api.sasl_server_init(global_server_table(), application && *application ? application : "sasl");
  if (r != kSaslOk) return r;
  // Without a realm one is made from the application and the server name: "mail" on host1 gives
  // "mail_users@host1", and with no application it is "sasl_users@host1".
  std::string user_realm =
      realm && *realm ? realm
                      : std::string(application && *application ? application : "sasl") + "_users@" + server_name;
  r = api.sasl_server_new(service.c_str(), server_name.c_str(), user_realm.c_str(), local_address.c_str(),
                          remote_address.c_str(), server_callbacks, flags, &connection);
  if (r != kSaslOk) {
    if (connection) api.sasl_dispose(&connection);
    connection = nullptr;
    return r;
  }
  server_ready = true;
  return kSaslOk;
}

// Redirects the caller's pointer and length to the decoded bytes in scratch; without base64 both
// stay as they are. The new pointer holds only until scratch is next replaced, which encode_output
// does after the library call has used the input.
int TSASL::decode_input(const char*& input, unsigned& input_length) {
  if (!base64) return kSaslOk;
  const SaslApi& api = *sasl_api();
  // Decoding shrinks the data, so the input length plus one for a closing zero is enough: 8
  // characters give at most 6 bytes in a buffer of 9.
  std::string decoded(static_cast<size_t>(input_length) + 1, '\0');
  unsigned n = 0;
  int r = api.sasl_decode64(input ? input : "", input_length, decoded.data(), input_length + 1, &n);
  if (r != kSaslOk) return r;
  // The old scratch is wiped only after decoding, so input may itself point into it.
  wipe(scratch);
  scratch = std::move(decoded);
  // Taken after the move, because a short string keeps its characters inside the object and they
  // change address when it is moved.
  input = scratch.data();
  input_length = n;
  return kSaslOk;
}

// Replaces the library's output by its base64 text. That text lives in scratch, so the caller must
// use or copy it before the next call that converts data, or before reset.
int TSASL::encode_output(const char** out, unsigned* out_length) {
  if (!base64) return kSaslOk;
  const SaslApi& api = *sasl_api();
  const char* raw = out && *out ? *out : "";
  unsigned raw_length = out_length ? *out_length : 0;
  // Base64 turns 3 bytes into 4 characters, so twice the length plus 256 leaves ample room: 300
  // bytes need 400 characters and get 856. The constant part covers an empty answer and the
  // closing zero.
  std::string encoded(static_cast<size_t>(raw_length) * 2 + 256, '\0');
  unsigned n = 0;
  int r = api.sasl_encode64(raw, raw_length, encoded.data(), static_cast<unsigned>(encoded.size()), &n);
  if (r != kSaslOk) return r;
  encoded[n] = '\0';
  wipe(scratch);
  scratch = std::move(encoded);
  if (out) *out = scratch.data();
  if (out_length) *out_length = n;
  return kSaslOk;
}

int TSASL::client_start(const char** out, unsigned* out_length) {
  if (!client_ready) return kSaslNotInit;
  const char* chosen = nullptr;
  const char* o = nullptr;
  unsigned n = 0;
  int r = sasl_api()->sasl_client_start(connection, mechanisms.c_str(), nullptr, &o, &n, &chosen);
  // kSaslContinue is a normal result here: the exchange needs another step. On any other failure
  // the caller's out and out_length are left untouched.
  if (r != kSaslOk && r != kSaslContinue) return r;
  if (out) *out = o;
  if (out_length) *out_length = n;
  int e = encode_output(out, out_length);
  // An encoding error replaces the library's result; otherwise r is passed on, so the caller can
  // tell a finished exchange from one that continues.
  return e != kSaslOk ? e : r;
}

int TSASL::client_step(const char* input, unsigned input_length, const char** out, unsigned* out_length) {
  if (!client_ready) return kSaslNotInit;
  // Works on the local copies of input and length, so the library sees raw bytes while the
  // caller's variables keep the encoded ones.
  int d = decode_input(input, input_length);
  if (d != kSaslOk) return d;
  const char* o = nullptr;
  unsigned n = 0;
  int r = sasl_api()->sasl_client_step(connection, input, input_length, nullptr, &o, &n);
  if (r != kSaslOk && r != kSaslContinue) return r;
  if (out) *out = o;
  if (out_length) *out_length = n;
  int e = encode_output(out, out_length);
  return e != kSaslOk ? e : r;
}

int TSASL::server_start(const char* mechanism, const char* input, unsigned input_length, const char** out,
                        unsigned* out_length) {
  if (!server_ready) return kSaslNotInit;
  int d = decode_input(input, input_length);
  if (d != kSaslOk) return d;
  std::string mech = mechanism ? mechanism : "";
  // The counterpart of the name announced by open_client: a peer that asks for GSS-SPNEGO is
  // served by the library's NTLM mechanism.
  if (mech == "GSS-SPNEGO") mech = "NTLM";
  const char* o = nullptr;
  unsigned n = 0;
  int r = sasl_api()->sasl_server_start(connection, mech.c_str(), input, input_length, &o, &n);
  if (r != kSaslOk && r != kSaslContinue) return r;
  if (out) *out = o;
  if (out_length) *out_length = n;
  int e = encode_output(out, out_length);
  return e != kSaslOk ? e : r;
}

int TSASL::server_step(const char* input, unsigned input_length, const char** out, unsigned* out_length) {
  if (!server_ready) return kSaslNotInit;
  int d = decode_input(input, input_length);
  if (d != kSaslOk) return d;
  const char* o = nullptr;
  unsigned n = 0;
  int r = sasl_api()->sasl_server_step(connection, input, input_length, &o, &n);
  if (r != kSaslOk && r != kSaslContinue) return r;
  if (out) *out = o;
  if (out_length) *out_length = n;
  int e = encode_output(out, out_length);
  return e != kSaslOk ? e : r;
}

// Passes text on as it is, without the prefix and length limit that cb_log applies. Nothing
// happens when no log function is set.
void TSASL::log_line(int level, const std::string& text) {
  if (log_fn) log_fn(log_ctx, level, text.c_str());
}

// --- callbacks ---

int TSASL::cb_log(void* context, int level, const char* message) {
  auto* self = static_cast<TSASL*>(context);
  if (!self || !self->log_fn) return kSaslOk;
  // The log line has always been cut at 999 characters.
  std::string line = std::string("SASL: [") + (message ? message : "") + "]";
  // The prefix takes 7 characters, so a message of up to 991 keeps its closing bracket; a longer
  // one loses the bracket and everything past its first 992 characters.
  if (line.size() > 999) line.resize(999);
  self->log_fn(self->log_ctx, level, line.c_str());
  return kSaslOk;
}

int TSASL::cb_path(void* context, const char** path_out) {
  if (!path_out) return kSaslBadParam;
  auto* self = static_cast<TSASL*>(context);
  if (self && self->plugin_path) {
    *path_out = self->plugin_path->c_str();
    return kSaslOk;
  }
  static std::string folder;
  static std::once_flag once;
  // The folder is kept in a static string because the library receives a bare pointer to it.
  // call_once lets several sessions ask at the same time.
  std::call_once(once, [] { folder = plugin_folder(); });
  *path_out = folder.c_str();
  return kSaslOk;
}

int TSASL::cb_simple(void* context, int id, const char** result_out, unsigned* length_out) {
  if ((id != static_cast<int>(kSaslCbUser) && id != static_cast<int>(kSaslCbAuthname)) || !result_out)
    return kSaslBadParam;
  auto* self = static_cast<TSASL*>(context);
  const char* text = "";
  // The answer points into the object's own string, so it holds until reset or the next open.
  // Without a context the name is empty.
  if (self) text = id == static_cast<int>(kSaslCbUser) ? self->user.c_str() : self->authname.c_str();
  *result_out = text;
  if (length_out) *length_out = static_cast<unsigned>(std::strlen(text));
  return kSaslOk;
}

int TSASL::cb_secret(sasl_conn* connection, void* context, int id, SaslSecret** secret_out) {
  if (!connection || !secret_out || id != static_cast<int>(kSaslCbPass)) return kSaslBadParam;
  auto* self = static_cast<TSASL*>(context);
  if (!self) {
    static SaslSecret empty{0, {0}};  // nothing could own an allocation
    *secret_out = &empty;
    return kSaslOk;
  }
  const std::string& pw = self->password;
  // data already has room for at least one byte within the structure, so the size of the structure
  // plus the password length also covers the closing zero.
  auto* s = static_cast<SaslSecret*>(std::malloc(sizeof(SaslSecret) + pw.size()));
  if (!s) return kSaslNoMem;
  s->len = pw.size();
  std::memcpy(s->data, pw.data(), pw.size());
  s->data[pw.size()] = 0;
  // The library uses the secret until the next request on the session; the
  // object keeps it until then and wipes it when it goes.
  self->secret_.reset(s);
  *secret_out = s;
  return kSaslOk;
}

// An option without an answer is no error: the result is set to null first and kSaslOk returned,
// which leaves the library to its own default. ntlm_v2 is answered only when the setting is
// exactly 2, and ntlm_server only when a name was given.
int TSASL::cb_getopt(void* context, const char* plugin, const char* option, const char** result_out,
                     unsigned* length_out) {
  auto* self = static_cast<TSASL*>(context);
  char line[1000];
  std::snprintf(line, sizeof line, "GETOPT:%s/%s", plugin ? plugin : "NULL", option ? option : "NULL");
  // Goes through cb_log, so every query is logged at level 5 for a session with a log function,
  // and silently dropped when the context is null.
  cb_log(context, 5, line);
  if (result_out) *result_out = nullptr;
  if (length_out) *length_out = 0;
  if (!option || !result_out) return kSaslOk;
  const char* answer = nullptr;
  if (std::strcmp(option, "reauth_timeout") == 0) {
    answer = "1";
  } else if (std::strcmp(option, "ntlm_v2") == 0) {
    if (self && self->ntlm_v2 == 2) answer = "y";
  } else if (std::strcmp(option, "ntlm_server") == 0) {
    if (self && self->ntlm_server) answer = self->ntlm_server->c_str();
  }
  if (answer) {
    *result_out = answer;
    if (length_out) *length_out = static_cast<unsigned>(std::strlen(answer));
  }
  return kSaslOk;
}

int TSASL::cb_release(void* first, void* block) {
  // Only a secret this object handed out is released; never memory it
  // does not know.
  auto* self = static_cast<TSASL*>(first);
  // Resetting secret_ runs SecretFree, which wipes the password before freeing it. Any other block
  // is ignored, and the answer is still kSaslOk.
  if (self && block && block == self->secret_.get()) self->secret_.reset();
  return kSaslOk;
}

// Depends on cb_canon_user having run first, since that is where current_user_ is set; this
// callback receives no user name of its own.
int TSASL::cb_server_secret(sasl_conn* connection, void* context, int id, SaslSecret** secret_out) {
  auto* self = static_cast<TSASL*>(context);
  if (!connection || !self || !secret_out || id != static_cast<int>(kSaslCbPass)) return kSaslBadParam;
  cb_log(context, 5, ("GET_USER:[" + self->current_user_ + "]").c_str());
  if (!self->source_fn) return kSaslFail;
  char buffer[256] = {};
  // source_fn reports success with 0, the opposite of check_fn, where a nonzero result means the
  // password is right.
  if (self->source_fn(self->source_ctx, self->current_user_.c_str(), buffer, sizeof buffer) != 0) {
    wipe(buffer, sizeof buffer);
    return kSaslFail;
  }
  // Ends the text even if source_fn filled the whole buffer, so strlen stays within it and a
  // password has at most 255 characters.
  buffer[sizeof buffer - 1] = '\0';
  size_t n = std::strlen(buffer);
  auto* s = static_cast<SaslSecret*>(std::malloc(sizeof(SaslSecret) + n));
  if (!s) {
    wipe(buffer, sizeof buffer);
    return kSaslNoMem;
  }
  s->len = n;
  std::memcpy(s->data, buffer, n);
  s->data[n] = 0;
  wipe(buffer, sizeof buffer);
  self->secret_.reset(s);
  *secret_out = s;
  return kSaslOk;
}

int TSASL::cb_canon_user(sasl_conn* connection, void* context, const char* in, unsigned in_length, unsigned flags,
                         const char* /*realm*/, char* out, unsigned out_max, unsigned* out_length) {
  auto* self = static_cast<TSASL*>(context);
  std::string name(in ? in : "", in ? in_length : 0);
  // Cuts the name at its first zero byte, so the bytes "ab", 0, "cd" become "ab". current_user_,
  // source_fn and the library then all work with the same name.
  name = name.c_str();
  if (self && (flags & 1)) {
    // Remembered for cb_server_secret, which the library may call later in the same exchange.
    self->current_user_ = name;
    if (self->source_fn) {
      char buffer[256] = {};
      // If source_fn does not know the user, the name is still accepted here and no password
      // property is set. If it does, the password must reach the connection's property context,
      // and a library without those two functions ends in kSaslBadParam.
      if (self->source_fn(self->source_ctx, name.c_str(), buffer, sizeof buffer) == 0) {
        buffer[sizeof buffer - 1] = '\0';
        const SaslApi* api = sasl_api();
        void* props = api && api->sasl_auxprop_getctx && connection ? api->sasl_auxprop_getctx(connection) : nullptr;
        if (!props || !api->prop_set) {
          wipe(buffer, sizeof buffer);
          return kSaslBadParam;
        }
        api->prop_set(props, "*userPassword", buffer, static_cast<int>(std::strlen(buffer)));
      }
      wipe(buffer, sizeof buffer);
    }
  }
  if (!out || out_max == 0) return kSaslBadParam;
  // Room for the closing zero the library expects.
  size_t n = std::min<size_t>(name.size(), out_max - 1);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
  // The length leaves out the closing zero.
  if (out_length) *out_length = static_cast<unsigned>(n);
  return kSaslOk;
}

int TSASL::cb_check_pass(sasl_conn*, void* context, const char* user, const char* password,
                         unsigned password_length, void*) {
  auto* self = static_cast<TSASL*>(context);
  if (!self || !self->check_fn) return kSaslFail;
  // The library passes a pointer and a length, but check_fn takes a zero-terminated string. The
  // copy supplies the zero and is wiped as soon as the check is done.
  std::string pw(password ? password : "", password ? password_length : 0);
  int ok = self->check_fn(self->check_ctx, user ? user : "", pw.c_str());
  wipe(pw);
  return ok ? kSaslOk : kSaslBadAuth;
}

int TSASL::cb_set_pass(sasl_conn*, void*, const char*, const char*, unsigned, void*, unsigned) { return kSaslOk; }

}  // namespace quenby

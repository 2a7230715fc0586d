/*
 * Opens the two TLS libraries at run time, resolves their functions by name into one global record
 * and publishes a pointer to it. A single table pairs each field with its library and names;
 * tls_bind walks the required part and then the optional part through a lookup function, which in
 * a real load asks the opened modules. tls_library_load does opening, binding and start-up under
 * one lock and publishes last, so tls_api can read the pointer without locking. File names set
 * beforehand take effect at the next load that really opens the libraries.
 */
#include "net/openssl_binding.h"

#include <atomic>
#include <mutex>

#include "platform/modules.h"

namespace quenby {
namespace {

// One entry of the binding table: the slot, the library and up to two
// names, the first one found being taken.
struct Entry {
  // Points into the api record being filled, so an entry is of use only while that record exists.
  void** slot;
  TlsLib lib;
  const char* name;
  // Null when the function has a single name.
  const char* alternative;
};

// Treats the storage of a function pointer of any signature as a `void*`, so one table can hold
// them all. This relies on both kinds of pointer having the same size and form, as they do where
// dlsym is used.
template <typename F>
void** slot(F& f) {
  return reinterpret_cast<void**>(&f);
}

// Builds the table over one api record; required names first, in the order
// the library has always bound them.
template <typename Fn>
void for_each_entry(OpenSslApi& a, Fn&& fn, bool required) {
  using L = TlsLib;
  // The order of the rows is visible to callers: tls_bind returns the position of the first
  // missing one. If neither name of TLS_server_method is found, the answer is 5, so a row put in
  // earlier shifts the numbers after it.
  if (required) {
    const Entry table[] = {
        {slot(a.TLSv1_server_method), L::kSsl, "TLSv1_server_method", nullptr},
        {slot(a.TLSv1_client_method), L::kSsl, "TLSv1_client_method", nullptr},
        {slot(a.TLSv1_1_server_method), L::kSsl, "TLSv1_1_server_method", nullptr},
        {slot(a.TLSv1_1_client_method), L::kSsl, "TLSv1_1_client_method", nullptr},
        {slot(a.TLS_server_method), L::kSsl, "TLS_server_method", "TLSv1_2_server_method"},
        {slot(a.TLS_client_method), L::kSsl, "TLS_client_method", "TLSv1_2_client_method"},
        {slot(a.SSL_CTX_new), L::kSsl, "SSL_CTX_new", nullptr},
        {slot(a.SSL_CTX_free), L::kSsl, "SSL_CTX_free", nullptr},
        {slot(a.SSL_CTX_set_cipher_list), L::kSsl, "SSL_CTX_set_cipher_list", nullptr},
        {slot(a.SSL_CTX_load_verify_locations), L::kSsl, "SSL_CTX_load_verify_locations", nullptr},
        {slot(a.SSL_CTX_use_certificate_ASN1), L::kSsl, "SSL_CTX_use_certificate_ASN1", nullptr},
        {slot(a.SSL_CTX_use_certificate_file), L::kSsl, "SSL_CTX_use_certificate_file", nullptr},
        {slot(a.SSL_CTX_use_PrivateKey_ASN1), L::kSsl, "SSL_CTX_use_PrivateKey_ASN1", nullptr},
        {slot(a.SSL_CTX_use_PrivateKey_file), L::kSsl, "SSL_CTX_use_PrivateKey_file", nullptr},
        {slot(a.SSL_CTX_check_private_key), L::kSsl, "SSL_CTX_check_private_key", nullptr},
        {slot(a.SSL_CTX_ctrl), L::kSsl, "SSL_CTX_ctrl", nullptr},
        {slot(a.SSL_CTX_set_verify), L::kSsl, "SSL_CTX_set_verify", nullptr},
        {slot(a.SSL_CTX_set_verify_depth), L::kSsl, "SSL_CTX_set_verify_depth", nullptr},
        {slot(a.SSL_CTX_set_session_id_context), L::kSsl, "SSL_CTX_set_session_id_context", nullptr},
        {slot(a.SSL_new), L::kSsl, "SSL_new", nullptr},
        {slot(a.SSL_free), L::kSsl, "SSL_free", nullptr},
        {slot(a.SSL_connect), L::kSsl, "SSL_connect", nullptr},
        {slot(a.SSL_accept), L::kSsl, "SSL_accept", nullptr},
        {slot(a.SSL_pending), L::kSsl, "SSL_pending", nullptr},
        {slot(a.SSL_version), L::kSsl, "SSL_version", nullptr},
        {slot(a.SSL_set_fd), L::kSsl, "SSL_set_fd", nullptr},
        {slot(a.SSL_read), L::kSsl, "SSL_read", nullptr},
        {slot(a.SSL_peek), L::kSsl, "SSL_peek", nullptr},
        {slot(a.SSL_write), L::kSsl, "SSL_write", nullptr},
        {slot(a.SSL_shutdown), L::kSsl, "SSL_shutdown", nullptr},
        {slot(a.SSL_get_error), L::kSsl, "SSL_get_error", nullptr},
        {slot(a.SSL_get_certificate), L::kSsl, "SSL_get_certificate", nullptr},
        // OpenSSL 3 renamed it; both hand out a counted reference.
        {slot(a.SSL_get_peer_certificate), L::kSsl, "SSL_get_peer_certificate", "SSL_get1_peer_certificate"},
        {slot(a.SSL_get_current_cipher), L::kSsl, "SSL_get_current_cipher", nullptr},
        {slot(a.SSL_CIPHER_get_name), L::kSsl, "SSL_CIPHER_get_name", nullptr},
        {slot(a.SSL_CTX_get_cert_store), L::kSsl, "SSL_CTX_get_cert_store", nullptr},
        {slot(a.ERR_error_string), L::kCrypto, "ERR_error_string", nullptr},
        {slot(a.ERR_get_error), L::kCrypto, "ERR_get_error", nullptr},
        {slot(a.X509_get_issuer_name), L::kCrypto, "X509_get_issuer_name", nullptr},
        {slot(a.X509_get_subject_name), L::kCrypto, "X509_get_subject_name", nullptr},
        {slot(a.X509_free), L::kCrypto, "X509_free", nullptr},
        {slot(a.X509_NAME_oneline), L::kCrypto, "X509_NAME_oneline", nullptr},
        {slot(a.i2d_X509), L::kCrypto, "i2d_X509", nullptr},
        {slot(a.X509_get_serialNumber), L::kCrypto, "X509_get_serialNumber", nullptr},
        {slot(a.X509_STORE_add_lookup), L::kCrypto, "X509_STORE_add_lookup", nullptr},
        {slot(a.X509_LOOKUP_ctrl), L::kCrypto, "X509_LOOKUP_ctrl", nullptr},
        {slot(a.X509_LOOKUP_hash_dir), L::kCrypto, "X509_LOOKUP_hash_dir", nullptr},
        {slot(a.X509_LOOKUP_file), L::kCrypto, "X509_LOOKUP_file", nullptr},
    };
    // Adding or removing a required row means changing the constant too, or the build stops here.
    static_assert(sizeof table / sizeof table[0] == kTlsRequiredCount);
    for (const Entry& e : table) fn(e);
  } else {
    // These rows have no reported position, and a name that is not found leaves its field null.
    const Entry table[] = {
        {slot(a.SSL_library_init), L::kSsl, "SSL_library_init", nullptr},
        {slot(a.SSL_load_error_strings), L::kSsl, "SSL_load_error_strings", nullptr},
        {slot(a.OPENSSL_init_ssl), L::kSsl, "OPENSSL_init_ssl", nullptr},
        // Macros for the general methods since OpenSSL 1.1.
        {slot(a.SSLv23_server_method), L::kSsl, "SSLv23_server_method", "TLS_server_method"},
        {slot(a.SSLv23_client_method), L::kSsl, "SSLv23_client_method", "TLS_client_method"},
        {slot(a.SSL_set1_host), L::kSsl, "SSL_set1_host", nullptr},
        {slot(a.SSL_get_verify_result), L::kSsl, "SSL_get_verify_result", nullptr},
        {slot(a.X509_verify_cert_error_string), L::kCrypto, "X509_verify_cert_error_string", nullptr},
    };
    for (const Entry& e : table) fn(e);
  }
}

std::mutex g_load_lock;  // the TLS-load lock
platform::Module g_ssl;
platform::Module g_crypto;
// Fixed storage that is refilled in place; `g_loaded` is either null or points here.
OpenSslApi g_api{};
std::atomic<const OpenSslApi*> g_loaded{nullptr};
// Both names are read and written under the load lock; an empty one selects the default module.
std::string g_ssl_file;
std::string g_crypto_file;

bool load_file(platform::Module& m, const std::string& file) {
  // Absolute paths (tests) load as they are; sonames through the linker.
  return m.load_system(file);
}

}  // namespace

// Clears the record, binds the required names and, only if all were found, the optional ones. It
// touches no globals and takes no lock, so the caller has to guard `api`.
int tls_bind(const TlsLookup& lookup, OpenSslApi& api) {
  api = OpenSslApi{};
  int position = 0;
  int missing = 0;
  for_each_entry(
      api,
      [&](const Entry& e) {
        ++position;
        // After the first miss the remaining rows are passed over, which keeps `missing` at the
        // first gap.
        if (missing) return;
        void* f = lookup(e.lib, e.name);
        // The second name is tried only when the first is absent, so a library exporting both is
        // bound through the first.
        if (!f && e.alternative) f = lookup(e.lib, e.alternative);
        *e.slot = f;
        if (!f) missing = position;
      },
      true);
  if (missing) {
    // Rows before the gap are already filled; wiping them keeps a half-bound record from being
    // used.
    api = OpenSslApi{};
    return missing;
  }
  for_each_entry(
      api,
      [&](const Entry& e) {
        // A miss is not an error here, so callers must test an optional field for null before
        // calling it.
        void* f = lookup(e.lib, e.name);
        if (!f && e.alternative) f = lookup(e.lib, e.alternative);
        *e.slot = f;
      },
      false);
  return 0;
}

int tls_library_load() {
  std::lock_guard<std::mutex> lock(g_load_lock);
  // Tested under the lock, so of two threads arriving together one loads and the other finds the
  // work done.
  if (g_loaded.load()) return 0;
  const std::string ssl_file =
      g_ssl_file.empty() ? platform::linux_module_name("ssleay32.dll") : g_ssl_file;
  const std::string crypto_file =
      g_crypto_file.empty() ? platform::linux_module_name("libeay32.dll") : g_crypto_file;
  if (!load_file(g_ssl, ssl_file)) return 1;
  if (!load_file(g_crypto, crypto_file)) {
    // The first library is let go as well, so a later call begins again with neither loaded.
    g_ssl.unload();
    return 2;
  }
  // The lambda picks the module by the entry's library; it runs during this call, while the lock
  // is held.
  int missing = tls_bind(
      [](TlsLib lib, const char* name) { return (lib == TlsLib::kSsl ? g_ssl : g_crypto).symbol(name); },
      g_api);
  // tls_bind has already nulled `g_api`, so no pointer into the unloaded modules remains. The
  // position is reduced to the same code 2 as a second library that fails to open.
  if (missing) {
    g_ssl.unload();
    g_crypto.unload();
    return 2;
  }
  // The start-up calls depend on what was bound: the older pair runs where it exists, and
  // OPENSSL_init_ssl only where SSL_library_init does not.
  if (g_api.SSL_library_init) g_api.SSL_library_init();
  if (g_api.SSL_load_error_strings) g_api.SSL_load_error_strings();
  if (!g_api.SSL_library_init && g_api.OPENSSL_init_ssl)
    g_api.OPENSSL_init_ssl(ossl::kInitLoadSslStrings | ossl::kInitLoadCryptoStrings, nullptr);
  // Stored last: a thread that gets a non-null pointer from tls_api also sees the filled record
  // and the finished start-up.
  g_loaded.store(&g_api);
  return 0;
}

// Does not load anything; callers run tls_library_load first and check its result.
const OpenSslApi* tls_api() { return g_loaded.load(); }

// Changes the names alone. A library already loaded stays in use until tls_library_forget, since
// tls_library_load returns early while one is published.
void tls_library_set_files(const std::string& ssl_file, const std::string& crypto_file) {
  std::lock_guard<std::mutex> lock(g_load_lock);
  g_ssl_file = ssl_file;
  g_crypto_file = crypto_file;
}

void tls_library_forget() {
  std::lock_guard<std::mutex> lock(g_load_lock);
  // The pointer is withdrawn first, then the record is nulled, then the code is unmapped. A
  // pointer obtained earlier still refers to `g_api`, whose fields are now null. The file names
  // stay as they were set.
  g_loaded.store(nullptr);
  g_api = OpenSslApi{};
  g_ssl.unload();
  g_crypto.unload();
}

}  // namespace quenby

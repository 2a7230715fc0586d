// Run-time binding of the TLS library (libssl and libcrypto). The library is
// loaded on first use, once per process, and bound function by function; a
// missing required function leaves nothing loaded, so a later call tries
// again. No OpenSSL header is used: the types below are opaque and the
// constants are the library's documented values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quenby {

// Opaque types of the TLS library.
struct ssl_method_st;
struct ssl_ctx_st;
struct ssl_st;
struct ssl_cipher_st;
struct x509_st;
struct x509_name_st;
struct x509_store_st;
struct x509_store_ctx_st;
struct x509_lookup_st;
struct x509_lookup_method_st;
struct asn1_string_st;

namespace ossl {

// SSL_get_error answers.
constexpr int kErrorNone = 0;
constexpr int kErrorSsl = 1;
constexpr int kErrorWantRead = 2;
constexpr int kErrorWantWrite = 3;
constexpr int kErrorWantX509Lookup = 4;
constexpr int kErrorSyscall = 5;
constexpr int kErrorZeroReturn = 6;

// SSL_CTX_ctrl commands. The options command exists only before OpenSSL
// 1.1, whose option for switching SSL version 2 off is the value below (the
// newer library has no SSL version 2, and the bit means something else).
constexpr int kCtrlOptions = 32;
constexpr int kCtrlMode = 33;
constexpr int kCtrlSetSessCacheMode = 44;

constexpr long kOpNoSslv2 = 0x01000000L;
constexpr long kModeAcceptMovingWriteBuffer = 2;
constexpr long kSessCacheServer = 1;
constexpr int kVerifyPeer = 1;

// File types of the *_file loaders.
constexpr int kFiletypePem = 1;
constexpr int kFiletypeAsn1 = 2;

// X509_LOOKUP_ctrl commands.
constexpr int kLookupLoadFile = 1;
constexpr int kLookupAddDir = 2;

// OPENSSL_init_ssl options: the error texts of both libraries.
constexpr uint64_t kInitLoadSslStrings = 0x00200000L;
constexpr uint64_t kInitLoadCryptoStrings = 0x00000002L;

// Reason "unexpected eof while reading" of the SSL library (OpenSSL 3
// reports a TCP close without close_notify this way).
constexpr unsigned long kLibSsl = 20;
constexpr unsigned long kReasonUnexpectedEof = 294;
inline unsigned long error_lib(unsigned long e) { return (e >> 23) & 0xFF; }
inline unsigned long error_reason(unsigned long e) { return e & 0x7FFFFF; }
constexpr unsigned long kErrSystemFlag = 0x80000000UL;
// Reasons of the X.509 library for a key that is not the certificate's
// (the newer library checks this while loading the key).
constexpr unsigned long kLibX509 = 11;
constexpr unsigned long kReasonKeyTypeMismatch = 115;
constexpr unsigned long kReasonKeyValuesMismatch = 116;

}  // namespace ossl

// The bound functions. Required ones are never null once the library is
// loaded; optional ones may be.
struct OpenSslApi {
  using Method = const ssl_method_st* (*)();
  // libssl
  Method TLSv1_server_method;
  Method TLSv1_client_method;
  Method TLSv1_1_server_method;
  Method TLSv1_1_client_method;
  Method TLS_server_method;  // or TLSv1_2_server_method
  Method TLS_client_method;  // or TLSv1_2_client_method
  ssl_ctx_st* (*SSL_CTX_new)(const ssl_method_st*);
  void (*SSL_CTX_free)(ssl_ctx_st*);
  int (*SSL_CTX_set_cipher_list)(ssl_ctx_st*, const char*);
  int (*SSL_CTX_load_verify_locations)(ssl_ctx_st*, const char*, const char*);
  int (*SSL_CTX_use_certificate_ASN1)(ssl_ctx_st*, int, const unsigned char*);
  int (*SSL_CTX_use_certificate_file)(ssl_ctx_st*, const char*, int);
  int (*SSL_CTX_use_PrivateKey_ASN1)(int, ssl_ctx_st*, const unsigned char*, long);
  int (*SSL_CTX_use_PrivateKey_file)(ssl_ctx_st*, const char*, int);
  int (*SSL_CTX_check_private_key)(const ssl_ctx_st*);
  long (*SSL_CTX_ctrl)(ssl_ctx_st*, int, long, void*);
  void (*SSL_CTX_set_verify)(ssl_ctx_st*, int, int (*)(int, x509_store_ctx_st*));
  void (*SSL_CTX_set_verify_depth)(ssl_ctx_st*, int);
  int (*SSL_CTX_set_session_id_context)(ssl_ctx_st*, const unsigned char*, unsigned int);
  ssl_st* (*SSL_new)(ssl_ctx_st*);
  void (*SSL_free)(ssl_st*);
  int (*SSL_connect)(ssl_st*);
  int (*SSL_accept)(ssl_st*);
  int (*SSL_pending)(const ssl_st*);
  int (*SSL_version)(const ssl_st*);
  int (*SSL_set_fd)(ssl_st*, int);
  int (*SSL_read)(ssl_st*, void*, int);
  int (*SSL_peek)(ssl_st*, void*, int);
  int (*SSL_write)(ssl_st*, const void*, int);
  int (*SSL_shutdown)(ssl_st*);
  int (*SSL_get_error)(const ssl_st*, int);
  x509_st* (*SSL_get_certificate)(const ssl_st*);
  x509_st* (*SSL_get_peer_certificate)(const ssl_st*);  // a counted reference
  const ssl_cipher_st* (*SSL_get_current_cipher)(const ssl_st*);
  const char* (*SSL_CIPHER_get_name)(const ssl_cipher_st*);
  x509_store_st* (*SSL_CTX_get_cert_store)(const ssl_ctx_st*);
  // libcrypto
  char* (*ERR_error_string)(unsigned long, char*);
  unsigned long (*ERR_get_error)();
  x509_name_st* (*X509_get_issuer_name)(const x509_st*);
  x509_name_st* (*X509_get_subject_name)(const x509_st*);
  void (*X509_free)(x509_st*);
  char* (*X509_NAME_oneline)(const x509_name_st*, char*, int);
  int (*i2d_X509)(const x509_st*, unsigned char**);
  asn1_string_st* (*X509_get_serialNumber)(x509_st*);
  x509_lookup_st* (*X509_STORE_add_lookup)(x509_store_st*, x509_lookup_method_st*);
  int (*X509_LOOKUP_ctrl)(x509_lookup_st*, int, const char*, long, char**);
  x509_lookup_method_st* (*X509_LOOKUP_hash_dir)();
  x509_lookup_method_st* (*X509_LOOKUP_file)();

  // Optional: the older library's start-up calls, or OpenSSL 3's one
  // start-up call that replaced both; the older general methods.
  int (*SSL_library_init)();
  void (*SSL_load_error_strings)();
  int (*OPENSSL_init_ssl)(uint64_t, const void*);
  Method SSLv23_server_method;  // or TLS_server_method
  Method SSLv23_client_method;  // or TLS_client_method

  // Optional, for checking the peer's host name and naming why a chain was
  // refused; a host check that is needed but not available fails closed.
  int (*SSL_set1_host)(ssl_st*, const char*);
  long (*SSL_get_verify_result)(const ssl_st*);
  const char* (*X509_verify_cert_error_string)(long);
};

// Number of required functions (three of them under either of two names).
constexpr int kTlsRequiredCount = 48;

// Which library a name lives in.
enum class TlsLib { kSsl, kCrypto };

// Binds every function through `lookup`. Returns 0 when all required names
// were found, else the 1-based position of the first missing one; then
// `api` is all null. Exposed so the table can be checked without a library.
using TlsLookup = std::function<void*(TlsLib, const char*)>;
int tls_bind(const TlsLookup& lookup, OpenSslApi& api);

// Loads the two libraries and binds them: 0 loaded (now or before), 1 the
// first library file could not be loaded, 2 the second could not be loaded
// or a required function is missing.
int tls_library_load();

// The bound functions; null while the library is not loaded.
const OpenSslApi* tls_api();

// Test hooks: the files to load (absolute paths or sonames; empty restores
// the defaults), and forgetting a loaded library. Nothing made with the
// library may be alive when it is forgotten.
void tls_library_set_files(const std::string& ssl_file, const std::string& crypto_file);
void tls_library_forget();

}  // namespace quenby

// TLS for TSOCK connections on top of the run-time bound TLS library: the
// contexts a caller makes, the helpers the handshake and the reads use, and
// the conversions of certificate data into the session record.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/openssl_binding.h"
#include "net/tsock.h"

namespace quenby {

// A TLS context owned by the caller.
class TlsContext {
 public:
  TlsContext(ssl_ctx_st* ctx, bool server) : ctx_(ctx), server_(server) {}
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* handle() const { return ctx_; }
  bool server() const { return server_; }
  // The peer's certificate is verified (verify mode 1).
  bool verifies_peer() const { return verifies_peer_; }
  void set_verifies_peer(bool on) { verifies_peer_ = on; }

 private:
  ssl_ctx_st* ctx_;
  bool server_;
  bool verifies_peer_ = false;
};
using TlsContextPtr = std::unique_ptr<TlsContext>;

// Makes a context from files. server: 0 client, other server. protocol: 3
// TLS 1.0 only, 4 TLS 1.1 only, any other the newest the library offers.
// File and folder names are 8-bit program texts. Returns a TSOCK code
// (0, 40, 41, 43, 44, 45, 53, 54).
int tls_context_new(TlsContextPtr& context_out, int server, int protocol, const char* key_file,
                    const char* certificate_file, const char* ca_file, const char* ca_directory, int verify,
                    int depth);

// The same from DER images in memory; protocol 3 TLS 1.0, 4 TLS 1.1, 5 the
// newest, any other TLS 1.0. key_type is the library's key type number.
int tls_context_new_asn1(TlsContextPtr& context_out, int server, int protocol, int key_type,
                         const uint8_t* key_der, int32_t key_length, int32_t certificate_length,
                         const uint8_t* certificate_der);

// Releases a context; nothing for none.
void tls_context_free(TlsContextPtr& context);

// The TSOCK code for the outcome `ret` of a TLS read, write or peek: 0 try
// again, 8 the connection closed, 47 the TLS session closed, 52 an error.
int tls_error_map(ssl_st* session, int ret, int32_t& system_error_out, std::string& text_out);

// 2 when the file holds exactly one DER element of type SEQUENCE, else 1 (PEM).
int tls_file_type(const char* path);

// Adds the CA file and the CA folder to the context's certificate store:
// 1 when at least one was given and all loaded, else 0.
int tls_load_verify(ssl_ctx_st* context, const char* ca_file, const char* ca_directory);

// The protocol name for SSL_version.
std::string tls_protocol_name(int version);

// X509_NAME_oneline text -> 8-bit subject text: "\xHH" escapes become their
// bytes, UTF-8 becomes Windows-1251, "/" becomes ";" and a leading ";" goes.
std::string tls_subject_text(const char* oneline);

// The content octets of the serial number INTEGER of a DER certificate;
// empty when the certificate cannot be read that far.
std::vector<uint8_t> der_certificate_serial(std::span<const uint8_t> der);

}  // namespace quenby

// TSOCK: the library's one connection object. A client connection over TCP
// (IPv4) or a local pipe (a Unix-domain stream socket), optionally through a
// proxy tunnel and optionally under TLS. Every wait is cooperative: slices of
// 100 ms with the caller's messages dispatched between them. abort() may be
// called from another thread; it wakes a pending wait at once through the
// object's wake-up descriptor.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/proxy_tunnel.h"
#include "net/receive_chain.h"
#include "net/tls_session_info.h"

namespace quenby {

// Result codes of connection operations (0 is success).
enum SockResult : int {
  kSockOk = 0,
  kSockResolve = 2,         // host name could not be resolved
  kSockCreate = 3,          // socket not created; pipe not found
  kSockEvent = 4,           // wake-up descriptor / event not made
  kSockSelect = 5,          // socket could not be made non-blocking
  kSockConnect = 6,         // connection refused or failed; pipe not opened
  kSockTimeout = 7,
  kSockClosed = 8,          // closed by the peer
  kSockOption = 9,          // a socket option could not be set
  kSockWaitFailed = 10,
  kSockEventsFailed = 11,   // pipe: network unreachable
  kSockReadNote = 12,
  kSockRecv = 13,
  kSockSend = 14,
  kSockNotConnected = 15,
  kSockNoSocket = 17,
  kSockNoPeer = 21,
  kSockPipeRefused = 23,
  kSockBadProxy = 24,
  kSockProxyType = 30,
  kSockProxyFirst = 31,
  kSockProxyRefused = 32,
  kSockTooLong = 34,
  kSockAborted = 35,
  kSockNoLocal = 36,
  // TLS layer
  kTlsCipherList = 40,     // the cipher list was refused
  kTlsContext = 41,        // the context could not be made
  kTlsCaLoad = 43,         // CA certificates not loaded (server: CA file or folder missing)
  kTlsCertLoad = 44,       // certificate not loaded (or missing for a server)
  kTlsKeyLoad = 45,        // private key not loaded (or missing for a server)
  kTlsClosed = 47,         // the peer closed the TLS session
  kTlsConnect = 48,        // client handshake failed
  kTlsAccept = 49,         // server handshake failed
  kTlsNoSession = 50,      // no context given, or no session made
  kTlsSetFd = 51,          // the socket could not be tied to the session
  kTlsProtocol = 52,       // protocol or library error (text in tls_error)
  kTlsLibrary = 53,        // the TLS library could not be loaded
  kTlsKeyMismatch = 54,    // the private key does not belong to the certificate
};

class TSOCK;
class TlsContext;

// The TLS session of a connection (provided by the TLS layer). While
// `tls_on` is set, reads and writes go through it.
class TlsChannel {
 public:
  virtual ~TlsChannel() = default;
  virtual int recv(TSOCK& sock, uint8_t* out, int32_t& n, bool exact) = 0;
  virtual int peek(TSOCK& sock, uint8_t* out, int32_t& n, bool exact, int wait_ms) = 0;
  virtual int send(TSOCK& sock, const uint8_t* bytes, int32_t n) = 0;
  virtual int32_t pending() const = 0;
  // Sends the close alert; nothing after a fatal error.
  virtual void shutdown() = 0;
};

struct PeerNames {
  std::string addr, host;
  int port = 0;
  std::string local_addr, local_host;
  int local_port = 0;
};

class TSOCK {
 public:
  TSOCK();
  ~TSOCK();
  TSOCK(const TSOCK&) = delete;
  TSOCK& operator=(const TSOCK&) = delete;

  // --- connecting ---
  int connect_tcp(const std::string& host, int port, int timeout_s = 0);
  int connect_tcp_str(const std::string& host, std::string_view port_text, int timeout_s = 0);
  // "\\.\pipe\NAME" (a socket file in the pipe folder) or an absolute path.
  int connect_pipe(const std::string& name, int timeout_s = 0);
  int attach_socket(int socket);
  int attach_pipe(int pipe);

  // --- reading and writing ---
  int recv_raw(void* out, int32_t& n, bool exact);
  int read_data(void* out, int32_t& n, bool exact);
  // The next line without its end; 34 when longer than limit (it stays).
  int read_line(std::string& out, int32_t limit);
  // Header of the next BER element, nothing consumed.
  int peek_element(uint8_t& tag, int64_t& total);
  int send_data(const void* bytes, int32_t n);
  int peek_raw(void* out, int32_t& n, bool exact, int wait_ms);
  int read_wait(void* out, int32_t& n, bool exact, int wait_ms, bool through_buffer);

  // --- state ---
  void close();
  void close_graceful();
  bool is_connected() const { return handle >= 0; }
  bool is_alive();
  void abort();
  bool aborted() const;
  void set_timeout(int seconds) {
    if (seconds > 0) timeout = seconds;
  }
  void set_datagram(bool on) { kind = on ? 2 : 1; }
  const char* error_text();
  int peer_names(std::string& addr, std::string& host);
  int peer_names_full(PeerNames& out);
  // Called with the size of every piece written.
  void set_progress(std::function<void(int32_t)> fn) { progress_ = std::move(fn); }

  // --- proxy ---
  int set_proxy(int32_t type, std::string_view host, int32_t port, std::string_view user,
                std::string_view password, std::string_view exclusions, int32_t dns, int32_t loop,
                std::string_view telnet_command);
  bool proxy_bypass(const std::string& host);
  int proxy_connect(const std::string& target, int port, int timeout_s);
  std::string telnet_format(const std::string& target, int port) const;

  // --- TLS (tls_layer.cpp) ---
  // Client handshake on the open socket. With a context that holds CA
  // certificates the peer must chain to them and carry `tls_host`.
  int ssl_connect(TlsContext* context);
  // Server handshake on the open socket.
  int ssl_accept(TlsContext* context);
  // Releases the session, tls_error and tls_info; TLS off.
  void ssl_reset();

  // --- fields ---
  int handle = -1;  // socket or pipe descriptor; -1 when closed
  int32_t bytes_sent = 0;
  int32_t bytes_received = 0;
  std::string proxy_error;  // at most 127 characters
  int32_t system_error = 0;
  std::string tls_error;
  ReceiveChain received;
  int32_t timeout = 600;  // seconds
  int32_t last_result = 0;
  std::string error_buffer;
  std::atomic<int32_t> abort_flag{0};
  std::unique_ptr<ProxySettings> proxy;
  bool to_proxy = false;
  int32_t proxy_state = 0;
  int32_t kind = 1;  // 1 stream, 2 datagram
  bool tls_on = false;
  std::unique_ptr<TlsChannel> tls_session;
  std::unique_ptr<TlsSessionInfo> tls_info;
  // The name the server's certificate must carry: the host of the last
  // connect_tcp; a caller may set another before ssl_connect.
  std::string tls_host;
  int32_t pipe_mode = 0;  // 0 socket, 1 server end of a pipe, 2 client end
  // Signalled by abort(): ends any pending wait (sockets and pipes) at once.
  // Lives as long as the object, so abort() from another thread is safe.
  int pipe_abort = -1;

 private:
  friend class TlsSession;
  enum class Wait { kReady, kSlice, kAborted, kFailed };
  // Waits up to ms for events on the handle or a signal on pipe_abort.
  Wait wait_handle(short events, int ms, short* revents = nullptr);
  void clear_abort_signal();
  void begin_connection();
  int finish(int result) { return last_result = result; }
  int tls_handshake(TlsContext* context, bool server);
  size_t chunk_size() const;
  int receive_chunk();

  int socket_recv(uint8_t* out, int32_t& n, bool exact);
  int socket_send(const uint8_t* bytes, int32_t n);
  int socket_peek(uint8_t* out, int32_t& n, bool exact, int wait_ms);
  void socket_close();
  int peer_lookup(PeerNames& out, bool with_local);

  int pipe_recv(uint8_t* out, int32_t& n, bool exact);
  int pipe_write_piece(const uint8_t* bytes, int32_t n);
  int pipe_peek(uint8_t* out, int32_t& n, int wait_ms);
  void pipe_close();
  void pipe_release_handle();

  std::function<void(int32_t)> progress_;
};

// Maps "\\.\pipe\NAME" onto the pipe folder (PELMORA_RUNTIME_DIR/pipes);
// an absolute path stays as it is. Empty for a name that is neither.
std::string pipe_socket_path(const std::string& name);

// Makes one pipe end, waits for a client of the same user and returns its
// descriptor, or -1 with the reason in message_out. type 0: the socket file
// is private to the user (0600); 1: the process's default mode. The wait
// ends when abort_fd (an eventfd, or -1) is signalled.
int pipe_listen(const std::string& name, int type, int timeout_s, int abort_fd, std::string& message_out);

}  // namespace quenby

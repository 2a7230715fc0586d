// TSTarnels: the store interface over a remote store server. Commands are
// 8-bit lines ended by one zero byte; replies are lines with "-" marking a
// negative answer; after the login the file commands and their replies
// carry keyed-hash tags made and checked by the connection's provider
// session.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "net/tsock.h"
#include "session/csp_session.h"
#include "session/store_protocol.h"
#include "store/tarnels.h"

namespace quenby {

class TSTarnels : public TTarnels {
 public:
  TSTarnels();
  ~TSTarnels() override;

  int Connect(const TarnelConnectParams& params) override;
  int OpenDir(const std::string& path) override;
  int Disconnect() override;
  int ReadList(int kind) override;
  int SortList(const std::string& keys) override;
  int OpenFile(const std::string& name, uint32_t& size, uint32_t mode) override;
  int CloseFile() override;
  int Delete(const std::string& name) override;
  int Rename(const std::string& old_name, const std::string& new_name) override;
  int Seek(int64_t offset) override;
  int Read(void* buffer, uint32_t n) override;
  int Write(const void* buffer, uint32_t n) override;
  int SetAttributes(const std::string& name, uint32_t mode, int64_t time) override;
  bool IsAlive() override;
  int GetProvParam() override;

  // "CDIR": 134 when not connected, 126 while a file is open.
  int ChangeDir(const std::string& directory);
  // The text sent with "USER" after the system text (at most 127 characters).
  void SetClientIdentification(const std::string& text);
  // The session's certificate directory: "ldap://host:port", or the host
  // text alone when the port is 0, and the certificate cache lifetime (0
  // keeps the process-wide one).
  void SetCertificateDirectory(const std::string& host, int port, uint32_t lifetime_s);
  // Forwarders to the session: the CA kept in the container (opened when
  // the session is not), a CA certificate, a CRL from the directory or
  // from a buffer.
  int LoadCaFromContainer(const std::string& container);
  int SetCaCertificate(const uint8_t* der, uint32_t len);
  int LoadCrl(const std::string& url);
  int SetCrl(const uint8_t* der, uint32_t len);
  // The number between "[" and "]" of a reply; 0 without "[".
  static long ReplyNumber(const std::string& reply);

  bool connected() const { return connected_; }
  bool logged_in() const { return logged_in_; }
  int timeout() const { return timeout_; }
  int file_state() const { return fd_; }
  const std::string& banner() const { return banner_; }
  TSOCK& sock() { return *sock_; }
  TCspSession& session() { return *session_; }

 protected:
  // Sends one command: "word" or "word arg", tagged when `tagged`, with its
  // zero byte.
  int SendCommand(const std::string& word, const std::string& arg, bool tagged);
  // Reads one reply; a tagged one has its tag checked and removed. Negative
  // replies give 132 or 140 with the line kept in `reply`.
  int ReadReply(std::string& reply, bool tagged);
  // One command and its reply.
  int Exchange(const std::string& word, const std::string& arg, bool tagged, std::string* reply = nullptr);
  // "DONE %d" without a tag, its reply read when it went out, then closed.
  void Abandon(int code);
  // A transport failure closes the connection; the mapped code.
  int Broken(StoreStep step, int sock_result);
  void CloseConnection();
  int Login(const TarnelConnectParams& p);
  // Steps 7 and 8 of the login: the proxy settings and the connection.
  int OpenConnection(const TarnelConnectParams& p);
  // Makes the transport's connection; a socket to the host and port here.
  virtual int OpenTransport(const TarnelConnectParams& p);

 private:
  std::unique_ptr<TSOCK> sock_;
  std::unique_ptr<TCspSession> session_;
  bool connected_ = false;
  bool logged_in_ = false;
  int timeout_ = 120;
  uint32_t requested_ = 0;  // bytes asked for by the next "SEND"
  std::string exchange_tag_, signature_tag_;
  std::string half1_, half2_;
  std::string client_id_;
  std::string banner_;
};

}  // namespace quenby

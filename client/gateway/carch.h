// TCArch: the client's one gateway to libquenby. It loads the library at
// run time, binds its exports into entry-point members, keeps the one open
// package and the six long-lived store connections, and wraps every package
// and store-connection operation with its log line (the CArch and QClient
// operations).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/gateway_settings.h"
#include "gateway/gateway_ui.h"
#include "platform/modules.h"
#include "quenby.h"

class TCArch {
 public:
  // path: the library in the programs' form, e.g. appDir + "lib\libquenby.dll".
  // ui and settings default to the windowless interface and the process's
  // settings record. Never throws.
  explicit TCArch(const std::string& path, IGatewayUi* ui = nullptr, TGatewaySettings* settings = nullptr);
  ~TCArch();
  TCArch(const TCArch&) = delete;
  TCArch& operator=(const TCArch&) = delete;

  // True when the library loaded and all 56 exports were bound. Callers of
  // entry points test it first.
  bool Bound() const { return bound_; }
  // The number shown after "error loading libquenby.dll " (0 when bound).
  int BindError() const { return bind_error_; }

  // The loaded module's full path (at most 511 bytes); the member unchanged,
  // empty, when the library did not load.
  std::string GetModulePath();

  // ---- Package operations (log texts "CArch::...") ----
  int SetStore(const std::string& host, int port, int lifetime);
  // type: 0 ordinary message, 1 request, 2 delivery confirmation.
  int Create(const std::string& path, const std::string& subject, int type, int subject_length);
  int Open(const std::string& path, uint32_t& flags);
  int Close();
  int RegCallbacker(void* user_data, CArchProgressCallback callback);
  int InitCrypt(const std::string& container, const std::string& own_name);
  // Names are edited in place: the own name and unknown recipients go.
  int SetRecipients(std::vector<std::string>& names, std::string& error_text);
  int AttachFiles(const std::vector<std::string>& paths);
  void GetReferens(char* buffer);  // at least 33 bytes; the code is LastResult
  // folder ends with "\".
  int ExtrListFile(const CArchFileEntry& entry, const std::string& folder);
  std::string GetComment();
  int GetEnvelopInfo(std::string& sender, std::vector<std::string>& recipients);
  int GetSignInfo(const CArchSignerInfo*& list, uint32_t& count, std::string& error_text);
  int ListArchFile(const CArchFileEntry*& list, uint32_t& count);
  int GetMainInfo(CArchMainInfo& info);
  int SetCrtToCont(const std::string& container, const void* certificate, int length);
  void SetVerify();
  int UpdateCrl(const std::string& container, const std::string& crl_url, std::string& status,
                const std::string& proxy_url, const std::string& work_dir);

  // ---- Store-connection operations (log texts "QClient::...") ----
  int OpenRemote(QcHandle& place, const std::string& host, int directory, char* banner);
  int OpenLocal(QcHandle& place, const std::string& folder);
  int List(QcHandle connection, const QcListEntry*& list, int32_t& count);
  int ChangeDir(QcHandle connection, const std::string& directory);
  // The library takes the receiving handle first: callers pass (remote,
  // local) to send and (local, remote) to receive; the detailed code and
  // the progress handler belong to `first`.
  int Copy(QcHandle first, QcHandle second, const std::string& name, uint32_t& detail, bool sending);
  // Deletes a stored package (the remote store leaves its "DELETE"
  // confirmation beside it); on failure the detailed code and its text.
  int DelMessage(QcHandle connection, const std::string& name, uint32_t& detail, std::string& text);
  // The header blocks and the subject (at most 127 characters) of a stored
  // package; the envelope belongs to the connection until its next call.
  // A failure is logged as "H[..][code][detail][text] GetInfoEx" with the
  // mail alert, and the detailed code and its text are given back.
  int GetInfoMessageEx(QcHandle connection, const std::string& name, const uint8_t*& envelope,
                       int32_t& envelope_length, std::string& comment, uint32_t& detail, std::string& text);
  // The sender's distinguished name of an envelope block.
  int GetEnvpInfo(QcHandle connection, const uint8_t* envelope, int32_t length, std::string& sender);
  // Closes a connection of one operation (nothing when none is open) and
  // clears the handle.
  void CloseConnection(QcHandle& connection);

  // Closes the six connections (those that are set) and clears them.
  void CloseConnections();

  // ---- State (public, as the rest of the client reads and resets it) ----
  char ModulePath[512] = {};
  char LibraryPath[256] = {};
  int LastResult = 0;
  CArchHandle Handle = nullptr;
  QcHandle RecvRemote = nullptr;
  QcHandle RecvUplRemote = nullptr;
  QcHandle SendRemote = nullptr;
  QcHandle RecvLocal = nullptr;
  QcHandle RecvUplLocal = nullptr;
  QcHandle SendLocal = nullptr;

  // ---- Entry points, in binding order ----
  decltype(&::CArchAddListFile) CArchAddListFile = nullptr;
  decltype(&::CArchAddSign) CArchAddSign = nullptr;
  decltype(&::CArchClose) CArchClose = nullptr;
  decltype(&::CArchCreate) CArchCreate = nullptr;
  decltype(&::CArchExtrListFile) CArchExtrListFile = nullptr;
  decltype(&::CArchGetComment) CArchGetComment = nullptr;
  decltype(&::CArchGetEnvelopInfo) CArchGetEnvelopInfo = nullptr;
  decltype(&::CArchGetReferens) CArchGetReferens = nullptr;
  decltype(&::CArchGetSignInfo) CArchGetSignInfo = nullptr;
  decltype(&::CArchInitCrypt) CArchInitCrypt = nullptr;
  decltype(&::CArchLastError) CArchLastError = nullptr;
  decltype(&::CArchListArchFile) CArchListArchFile = nullptr;
  decltype(&::CArchListDir) CArchListDir = nullptr;
  decltype(&::CArchOpen) CArchOpen = nullptr;
  decltype(&::CArchRegCallbacker) CArchRegCallbacker = nullptr;
  decltype(&::CArchSetRecipients) CArchSetRecipients = nullptr;
  decltype(&::CArchSetStore) CArchSetStore = nullptr;
  decltype(&::CArchGetMainInfo) CArchGetMainInfo = nullptr;
  decltype(&::CArchExtrMemFile) CArchExtrMemFile = nullptr;
  decltype(&::CMSSignedInfo) CMSSignedInfo = nullptr;
  decltype(&::FreeCMSSignedInfo) FreeCMSSignedInfo = nullptr;
  decltype(&::CArchGetErrorString) CArchGetErrorString = nullptr;
  decltype(&::CArchAddMemFile) CArchAddMemFile = nullptr;
  decltype(&::CMSMessageSign) CMSMessageSign = nullptr;
  decltype(&::CMSMessageAddSign) CMSMessageAddSign = nullptr;
  decltype(&::CMSMessageVerifySign) CMSMessageVerifySign = nullptr;
  decltype(&::CMSMessageFreeRes) CMSMessageFreeRes = nullptr;
  decltype(&::GetCRL) GetCRL = nullptr;
  decltype(&::FreeCRL) FreeCRL = nullptr;
  decltype(&::ChkVerify) ChkVerify = nullptr;
  decltype(&::SetVerify) SetVerifyExport = nullptr;  // the export "SetVerify"
  decltype(&::CArchSetParam) CArchSetParam = nullptr;
  decltype(&::GetCRLEx) GetCRLEx = nullptr;
  decltype(&::CArchAddRecipient) CArchAddRecipient = nullptr;
  decltype(&::CArchEndRecipient) CArchEndRecipient = nullptr;
  decltype(&::qGetCrtValidity) qGetCrtValidity = nullptr;
  decltype(&::qGetCrtRequest) qGetCrtRequest = nullptr;
  decltype(&::qSetCrtToCont) qSetCrtToCont = nullptr;
  decltype(&::CArchGetBzLibError) CArchGetBzLibError = nullptr;

  decltype(&::qcOpenLocal) qcOpenLocal = nullptr;
  decltype(&::qcOpenRemote) qcOpenRemote = nullptr;
  decltype(&::qcList) qcList = nullptr;
  decltype(&::qcCopyMessage) qcCopyMessage = nullptr;
  decltype(&::qcDelMessage) qcDelMessage = nullptr;
  decltype(&::qcGetInfoMessage) qcGetInfoMessage = nullptr;
  decltype(&::qcClose) qcClose = nullptr;
  decltype(&::qcGetEnvpInfo) qcGetEnvpInfo = nullptr;
  decltype(&::qcGetSignInfo) qcGetSignInfo = nullptr;
  decltype(&::qcRegCallback) qcRegCallback = nullptr;
  decltype(&::qcGetLastError) qcGetLastError = nullptr;
  decltype(&::qcGetErrorString) qcGetErrorString = nullptr;
  decltype(&::qcAbort) qcAbort = nullptr;
  decltype(&::qcIsRemote) qcIsRemote = nullptr;
  decltype(&::qcChangeDir) qcChangeDir = nullptr;
  decltype(&::qcGetInfoMessageEx) qcGetInfoMessageEx = nullptr;
  decltype(&::qcSetParam) qcSetParam = nullptr;
  // Not one of the 56: null when the library lacks it.
  decltype(&::qcCheckConfirm) qcCheckConfirm = nullptr;

 private:
  struct Detail {
    uint32_t code = 0;
    std::string text;
  };
  // The detailed code of the package handle and the text of (result, code).
  Detail ArchDetail(int result, CArchHandle of, size_t text_size = 1024);
  std::string ArchText(int result, uint32_t detail, size_t size, int english);
  std::string StoreText(int code, uint32_t detail);
  unsigned H() const { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(Handle)); }
  static unsigned H(const void* h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }
  void Timing(const char* name, int64_t start);
  void SetPackageParams(bool on_create, int type);
  void EnsureTempFolder();
  // The common pattern: call, last result, error or success line.
  template <class Call, class Error, class Success>
  int Simple(Call call, Error error_line, Success success_line);

  IGatewayUi* ui_;
  TGatewaySettings* reg_;
  platform::Module module_;
  bool bound_ = false;
  int bind_error_ = 0;
};

// TLDAPCLIENT: the library's LDAP version 3 client (RFC 4511) over TCP, TLS
// ("ldaps" or StartTLS) or a local pipe ("ldapi"), optionally through a
// proxy, with simple and SASL binds, searches (streamed, single-entry and
// paged), changes, extended operations, controls and the subschema.
//
// Every message is built as a TASN1 tree and every response is read whole,
// parsed and checked before any field is used. Pointers handed out (entries,
// values, controls, referrals, credentials, texts) stay valid until the next
// call that reads into the same tree or resets the result.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "asn1/der_tree.h"

struct ldap_attributetype;
struct ldap_objectclass;
struct ldap_matchingrule;
struct ldap_matchingruleuse;
struct ldap_structurerule;
struct ldap_contentrule;
struct ldap_nameform;
struct ldap_syntax;

namespace quenby {

class TSOCK;
struct TlsSessionInfo;
class LdapSaslBinding;
class TlsContext;

// Client codes beyond the server's result codes 0..80.
enum LdapClientCode : int {
  kLdapSearchInProgress = -1,
  kLdapSuccess = 0,
  kLdapCompareFalse = 5,
  kLdapCompareTrue = 6,
  kLdapReferral = 10,
  kLdapSaslBindInProgress = 14,
  kLdapNoSuchObject = 32,
  kLdapControlIndex = 200,
  kLdapControlsAbsent = 201,
  kLdapDnEmpty = 202,
  kLdapExtensionFormat = 203,
  kLdapProxyParameter = 204,
  kLdapUrlFormat = 205,
  kLdapUrlScheme = 206,
  kLdapMemory = 207,
  kLdapOidEmpty = 208,
  kLdapParamBind = 209,
  kLdapReference = 210,
  kLdapResponseCheck = 211,
  kLdapResponseFormat = 212,
  kLdapNotLdapMessage = 213,
  kLdapMessageId = 214,
  kLdapResponseRead = 215,
  kLdapDnSize = 216,
  kLdapResponseSize = 217,
  kLdapResponseTooLarge = 218,
  kLdapResponseType = 219,
  kLdapResponseWaitType = 220,
  kLdapSchemaFormat = 221,
  kLdapSchemaLoaded = 222,
  kLdapSchemaNoSuch = 223,
  kLdapSchemaNotLoaded = 224,
  kLdapSchemaTime = 226,
  kLdapNotLdapService = 227,
  kLdapControlNotFound = 228,
  kLdapSearchFinished = 229,
  kLdapSearchHandle = 230,
  kLdapRequest = 231,
  kLdapEmptyAttribute = 232,
  kLdapEmptyValue = 233,
  kLdapConnectOther = 239,
  kLdapTlsRunning = 314,
};

// Paged-search states.
enum PagedSearchState : int {
  kPagedRunning = 71,
  kPagedFinished = 72,
  kPagedEntry = 73,
  kPagedPageEnd = 74,
};

constexpr const char kLdapPagedOid[] = "1.2.840.113556.1.4.319";
constexpr const char kLdapStartTlsOid[] = "1.3.6.1.4.1.1466.20037";
constexpr const char kLdapWhoAmIOid[] = "1.3.6.1.4.1.4203.1.11.3";
// Responses of this size or more are refused without being read.
constexpr std::int64_t kLdapMaxResponse = 16777216;
constexpr int kLdapMaxReferrals = 16;
// The response-name buffer of Extended and the timestamp buffer of
// GetSchemaTimestamp hold this many bytes (closing zero included).
constexpr int kLdapNameBuffer = 256;
constexpr int kLdapTimestampBuffer = 64;
// Log kind of the SASL binding's lines.
constexpr int kLdapLogSasl = 73;

struct LdapControl {
  const char* oid = nullptr;
  bool critical = false;
  const std::uint8_t* value = nullptr;
  std::int32_t value_length = 0;
};

struct LdapValue {
  const std::uint8_t* bytes = nullptr;
  std::int32_t length = 0;
};

struct LdapAttribute {
  const char* type = nullptr;
  std::int32_t value_count = 0;
  LdapValue* values = nullptr;  // value_count entries and a zeroed one
};

struct LdapModItem {
  const char* type = nullptr;
  std::int32_t value_count = 0;
  const LdapValue* values = nullptr;
  std::int32_t operation = 0;  // modify: 0 add, 1 delete, 2 replace
};

struct PagedSearch {
  int state = kPagedRunning;
  int page_size = 0;
  bool automatic = false;
  std::vector<std::uint8_t> cookie;
  std::vector<std::uint8_t> saved_request;  // first SearchRequest message, no controls
};

// The parsed subschema: for each kind an array of what the OpenLDAP schema
// parser returned per value (null where a value did not parse).
struct LdapSchema {
  std::vector<ldap_attributetype*> attribute_types;
  std::vector<ldap_objectclass*> object_classes;
  std::vector<ldap_matchingrule*> matching_rules;
  std::vector<ldap_matchingruleuse*> matching_rule_uses;
  std::vector<ldap_structurerule*> structure_rules;
  std::vector<ldap_contentrule*> content_rules;
  std::vector<ldap_nameform*> name_forms;
  std::vector<ldap_syntax*> syntaxes;
  LdapSchema() = default;
  ~LdapSchema();
  LdapSchema(const LdapSchema&) = delete;
  LdapSchema& operator=(const LdapSchema&) = delete;
};

using LdapLogCallback = std::function<void(int kind, const char* text)>;

class VLDAPCLIENT {
 public:
  virtual ~VLDAPCLIENT() = default;
  virtual int SetProxyUrl(const char* url) = 0;
  virtual int SetProxy(int type, const char* host, int port, const char* user, const char* password,
                       const char* exclusions, int dns, int loop, const char* telnet_command) = 0;
  virtual void SetTimeout(int seconds) = 0;
  virtual void SetSaslFolder(const char* folder) = 0;
  virtual int SetLogCallback(LdapLogCallback fn) = 0;
  virtual int SetTls(const char* key_file, const char* certificate_file, const char* ca_file,
                     const char* ca_folder, int verify, int depth) = 0;
  virtual int Connect(const char* url) = 0;
  virtual int ConnectFirst(const char* const* urls, const char* dn) = 0;
  virtual int ConnectOnly(const char* url) = 0;
  virtual int Unbind() = 0;
  virtual int ReadEntry(const char* base, const char* attributes, int types_only, const std::uint8_t* filter,
                        LdapAttribute** entries, int* count) = 0;
  virtual int Search(const char* base, int scope, int deref, const char* attributes, int types_only,
                     const std::uint8_t* filter, int size_limit, int time_limit) = 0;
  virtual int NextResult(LdapAttribute** entries, int* count) = 0;
  virtual int Abandon() = 0;
  virtual int PagedSearchStart(PagedSearch** handle, const char* base, int scope, int deref,
                               const char* attributes, int types_only, const std::uint8_t* filter,
                               int size_limit, int time_limit, int page_size, int automatic) = 0;
  virtual int PagedSearchNext(PagedSearch* handle, LdapAttribute** entries, int* count, int* done,
                              const char* attributes) = 0;
  virtual int PagedSearchEnd(PagedSearch* handle) = 0;
  virtual int Add(const char* dn, const LdapModItem* items, int count) = 0;
  virtual int Delete(const char* dn) = 0;
  virtual int Modify(const char* dn, const LdapModItem* items, int count) = 0;
  virtual int Compare(const char* dn, const char* attribute, const void* value, int length) = 0;
  virtual int Extended(const char* oid, const void* value, int length, char* name_buffer,
                       const std::uint8_t** value_out, int* length_out) = 0;
  virtual int SetControl(const char* oid, int critical, const void* value, int length) = 0;
  virtual int GetControlCount() = 0;
  virtual int GetControl(int index, const char** oid, int* critical, const std::uint8_t** value,
                         int* length) = 0;
  virtual int GetSchemaTime(std::time_t* time_out) = 0;
  virtual int GetSchemaTimestamp(char* text) = 0;
  virtual int LoadSchemaFromBuffer(const std::uint8_t* bytes, int length) = 0;
  virtual int LoadSchema() = 0;
  virtual int GetSchemaBuffer(std::uint8_t* buffer, int* length) = 0;
  virtual int ParseSchema(LdapSchema** schema, int* parser_code, const char** parser_position) = 0;
  virtual int GetReferralCount() = 0;
  virtual const char* GetReferral(int index) = 0;
  virtual int GetResultCode() = 0;
  virtual const char* GetErrorText() = 0;
  virtual const char* GetMatchedDn() = 0;
  virtual const char* ResultText(int code) = 0;
  virtual const char* GetTlsErrorText() = 0;
  virtual bool IsAlive() = 0;
  virtual int Abort() = 0;
  virtual int GetSocket() = 0;
  virtual void GetTlsInfo(const TlsSessionInfo** info) = 0;
  virtual void GetTraffic(std::int32_t* sent, std::int32_t* received) = 0;
  virtual int GetLastResponse(std::uint8_t* buffer, int* length) = 0;
  virtual int GetTimeout() = 0;
};

class TLDAPCLIENT final : public VLDAPCLIENT {
 public:
  TLDAPCLIENT();
  ~TLDAPCLIENT() override;
  TLDAPCLIENT(const TLDAPCLIENT&) = delete;
  TLDAPCLIENT& operator=(const TLDAPCLIENT&) = delete;

  int SetProxyUrl(const char* url) override;
  int SetProxy(int type, const char* host, int port, const char* user, const char* password,
               const char* exclusions, int dns, int loop, const char* telnet_command) override;
  void SetTimeout(int seconds) override;
  void SetSaslFolder(const char* folder) override;
  int SetLogCallback(LdapLogCallback fn) override;
  int SetTls(const char* key_file, const char* certificate_file, const char* ca_file, const char* ca_folder,
             int verify, int depth) override;
  int Connect(const char* url) override;
  int ConnectFirst(const char* const* urls, const char* dn) override;
  int ConnectOnly(const char* url) override;
  int Unbind() override;
  int ReadEntry(const char* base, const char* attributes, int types_only, const std::uint8_t* filter,
                LdapAttribute** entries, int* count) override;
  int Search(const char* base, int scope, int deref, const char* attributes, int types_only,
             const std::uint8_t* filter, int size_limit, int time_limit) override;
  int NextResult(LdapAttribute** entries, int* count) override;
  int Abandon() override;
  int PagedSearchStart(PagedSearch** handle, const char* base, int scope, int deref, const char* attributes,
                       int types_only, const std::uint8_t* filter, int size_limit, int time_limit, int page_size,
                       int automatic) override;
  int PagedSearchNext(PagedSearch* handle, LdapAttribute** entries, int* count, int* done,
                      const char* attributes) override;
  int PagedSearchEnd(PagedSearch* handle) override;
  int Add(const char* dn, const LdapModItem* items, int count) override;
  int Delete(const char* dn) override;
  int Modify(const char* dn, const LdapModItem* items, int count) override;
  int Compare(const char* dn, const char* attribute, const void* value, int length) override;
  int Extended(const char* oid, const void* value, int length, char* name_buffer, const std::uint8_t** value_out,
               int* length_out) override;
  int SetControl(const char* oid, int critical, const void* value, int length) override;
  int GetControlCount() override;
  int GetControl(int index, const char** oid, int* critical, const std::uint8_t** value, int* length) override;
  int GetSchemaTime(std::time_t* time_out) override;
  int GetSchemaTimestamp(char* text) override;
  int LoadSchemaFromBuffer(const std::uint8_t* bytes, int length) override;
  int LoadSchema() override;
  int GetSchemaBuffer(std::uint8_t* buffer, int* length) override;
  int ParseSchema(LdapSchema** schema, int* parser_code, const char** parser_position) override;
  int GetReferralCount() override;
  const char* GetReferral(int index) override;
  int GetResultCode() override;
  const char* GetErrorText() override;
  const char* GetMatchedDn() override;
  const char* ResultText(int code) override;
  const char* GetTlsErrorText() override;
  bool IsAlive() override;
  int Abort() override;
  int GetSocket() override;
  void GetTlsInfo(const TlsSessionInfo** info) override;
  void GetTraffic(std::int32_t* sent, std::int32_t* received) override;
  int GetLastResponse(std::uint8_t* buffer, int* length) override;
  int GetTimeout() override;

  // Not part of VLDAPCLIENT.
  // A password travels over a connection without TLS (other than a local
  // pipe) only after this was switched on; otherwise such a bind is 209.
  void SetAllowPlainPassword(bool on) { allow_plain_password_ = on; }
  // Writes the DER of one of the client's trees to a file: 0, 1 the file
  // could not be made, 2 it could not be written whole.
  int SaveTree(const char* path, TASN1& tree);
  // Checks one whole response held in memory as a search result read from
  // the connection (entries taken apart, references taken), for callers
  // that hold responses of their own and for fuzzing.
  int ReadResponseBytes(const std::uint8_t* bytes, int length, LdapAttribute** entries, int* count);
  // The cookie of the paged-results control of the last response: 0, 228
  // without the control, 212 for a value that is not SEQUENCE {INTEGER,
  // OCTET STRING}.
  int PagedCookie(std::vector<std::uint8_t>& cookie) { return read_cookie(cookie); }
  void SetMessageIdForTesting(std::int32_t id, std::uint8_t expected) {
    message_id = id;
    expected_response = expected;
  }
  TASN1& SearchResponseTree() { return search_response; }
  TASN1& ResponseTree() { return response; }
  std::int32_t MessageId() const { return message_id; }

 private:
  friend struct LdapClientTestAccess;

  // Message layer.
  void raise_message_id();
  int send_request();
  int receive(TASN1& tree);
  int receive_one(TASN1& tree, bool& skipped);
  int check_message(TASN1& tree, const std::uint8_t* bytes, int length, bool& skip);
  int check_result(Asn1Node* msg, Asn1Node* op);
  int take_controls(Asn1Node* controls);
  void reset_result();
  void abandon_pending_search();
  void note_abandoned(std::int32_t id);
  int send_abandon(std::int32_t target);
  bool secure_channel() const;

  // Connecting and binding.
  int connect_url(const char* url, bool bind);
  int open_and_bind(const std::string& target, int port, const std::string& dn, const char* user,
                    const char* password, bool bind);
  int open_connection(const std::string& target, int port);
  int sasl_bind(const std::string& target, int port, const std::string& dn, const std::string& mechanism,
                const char* server_name, const char* scheme, const std::string& user, const char* password);
  int send_sasl_bind(const std::string& mechanism, const std::string& dn, const std::uint8_t* credentials,
                     int length);
  int make_tls_context(const char* key_file, const char* certificate_file, const char* ca_file,
                       const char* ca_folder, int verify, int depth);
  int start_tls_on_socket();

  // Operations.
  int build_search(const char* base, int scope, int deref, const char* attributes, int types_only,
                   const std::uint8_t* filter, int size_limit, int time_limit);
  int take_entry(LdapAttribute** entries, int* count);
  void take_reference();
  void release_entries();
  int request_page(PagedSearch* handle, int size, const char* attributes);
  PagedSearch* find_paged(PagedSearch* handle);
  int read_cookie(std::vector<std::uint8_t>& cookie);
  int build_changes(int tag, const char* dn, const LdapModItem* items, int count, bool modify);
  int find_subschema(std::string& dn);

 public:
  // Fields, in the order of the design.
  LdapLogCallback log_callback;
  std::int32_t message_id = 0;
  std::int32_t timeout = 600;
  std::uint16_t port = 0;
  bool pipe = false;
  std::string host;
  std::string sasl_folder;
  bool has_sasl_folder = false;
  TASN1 request{0x30};
  TASN1 search_response{0x30};
  TASN1 response{0x30};
  TASN1 controls{0xA0};
  TASN1 schema{0x30};
  std::unique_ptr<TSOCK> socket;
  std::unique_ptr<LdapSaslBinding> sasl;
  bool schema_loaded = false;
  std::unique_ptr<LdapSchema> schema_record;
  std::uint8_t expected_response = 0;
  const std::uint8_t* sasl_server_credentials = nullptr;
  std::int32_t sasl_server_credentials_length = 0;
  const char* referrals[kLdapMaxReferrals] = {};
  std::int32_t referral_count = 0;
  std::string matched_dn;
  std::string diagnostic;
  std::int32_t result_code = 0;
  std::vector<LdapControl> response_controls;
  std::vector<LdapAttribute> entries;
  int tls_state = 0;
  std::unique_ptr<TlsContext> tls_context;

 private:
  std::vector<std::vector<LdapValue>> entry_values_;
  std::vector<std::unique_ptr<std::string>> converted_values_;
  std::string result_text_;
  bool allow_plain_password_ = false;
  // The search whose results are still being read (0: none), and earlier
  // searches abandoned while their results were in flight: responses that
  // carry their numbers are skipped, so the next operation reads its own.
  std::int32_t pending_search_ = 0;
  std::set<std::int32_t> abandoned_;
  std::vector<std::unique_ptr<PagedSearch>> paged_;
  std::atomic<int> busy_{0};
  friend class LdapBusy;
};

// Text of a client result code ("Undefined error" for unknown codes).
const char* ldap_result_text(int code);
// Transport and library codes to client codes.
int ldap_map_connect(int transport_code);
int ldap_map_send(int transport_code);
int ldap_map_receive(int transport_code);
int ldap_map_tls(int tls_code);
int ldap_map_sasl(int sasl_code);

}  // namespace quenby

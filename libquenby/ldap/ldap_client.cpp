// Connection, binds, the message layer and the result codes of TLDAPCLIENT.
#include "ldap/ldap_client.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/code_pages.h"
#include "x509/dn_parser.h"
#include "core/url.h"
#include "ldap/ldap_internal.h"
#include "ldap/ldap_secure.h"
#include "net/tls_layer.h"
#include "net/tsock.h"
#include "platform/paths.h"

namespace quenby {

namespace {

// The target for an ldapi URL that names no host; connect_url puts it in place of the empty host.
constexpr char kDefaultPipe[] = "\\\\.\\pipe\\ldapi-000006D8.pipe";
constexpr size_t kSimpleCredentialsMax = 920;  // "user:password" and its zero
// Upper bound on bind requests in one SASL exchange. When it is used up, sasl_bind sets the client
// answer to -1, which ldap_map_sasl turns into 270.
constexpr int kMaxSaslSteps = 32;
// Bounds the late answers to abandoned searches that one receive may drop, so a server that keeps
// sending them cannot hold the caller forever; past the bound receive gives kLdapMessageId.
constexpr int kMaxSkippedMessages = 100000;
// Bounds the memory kept for numbers of abandoned searches whose final answer never comes.
constexpr size_t kMaxAbandoned = 64;

struct CodeText {
  int code;
  const char* text;
};

// Codes up to 80 come from the server, those from 200 on from the client side. Lookup compares row
// by row, so the order is free, and a code without a row, such as 9, reads "Undefined error".
const CodeText kTexts[] = {
    {-1, "Search in progress"},
    {0, "success"},
    {1, "Server, operations error"},
    {2, "Server, protocol error"},
    {3, "Server, time limit exceeded"},
    {4, "Server, size limit exceeded"},
    {5, "Server, compare false"},
    {6, "Server, compare true"},
    {7, "Server, auth method not supported"},
    {8, "Server, strong auth required"},
    {10, "Server, referral"},
    {11, "Server, admin limit exceeded"},
    {12, "Server, unavailable critical extension"},
    {13, "Server, confidentiality required"},
    {14, "Server, sasl bind in progress"},
    {16, "Server, no such attribute"},
    {17, "Server, undefined attribute type"},
    {18, "Server, inappropriate matching"},
    {19, "Server, constraint violation"},
    {20, "Server, attribute or value exists"},
    {21, "Server, invalid attribute syntax"},
    {32, "Server, no such object"},
    {33, "Server, alias problem"},
    {34, "Server, invalid DN syntax"},
    {36, "Server, alias dereferencing problem"},
    {48, "Server, inappropriate authentication"},
    {49, "Server, invalid credentials"},
    {50, "Server, insufficient access rights"},
    {51, "Server, busy"},
    {52, "Server, unavailable"},
    {53, "Server, unwilling to perform"},
    {54, "Server, loop detect"},
    {64, "Server, naming violation"},
    {65, "Server, object class violation"},
    {66, "Server, not allowed on non leaf"},
    {67, "Server, not allowed on RDN"},
    {68, "Server, entry already exists"},
    {69, "Server, object class mods prohibited"},
    {71, "Server, affects multiple DSAs"},
    {80, "Server, other"},
    {200, "Error index of control"},
    {201, "Error controls is absent"},
    {202, "Error DN is empty"},
    {203, "Error extension format"},
    {204, "Error parameter of proxy"},
    {205, "Error URL format"},
    {206, "Error URL schema"},
    {207, "Error memory alloc"},
    {208, "Error OID is empty"},
    {209, "Error param bind"},
    {210, "Error reference"},
    {211, "Error response check"},
    {212, "Error response format"},
    {213, "Error response is not ldap message"},
    {214, "Error response message ID"},
    {215, "Error response read"},
    {216, "Error DN size"},
    {217, "Error response size"},
    {218, "Error response size"},
    {219, "Error response type"},
    {220, "Error response wait type"},
    {221, "Error schema format"},
    {222, "Error schema loaded"},
    {223, "Error schema no such"},
    {224, "Error schema not loaded"},
    {225, "Error schema "},
    {226, "Error schema "},
    {227, "Error service is not ldap"},
    {228, "Error control not found"},
    {229, "Error search was finished"},
    {230, "Error handle of search "},
    {231, "Error request"},
    {232, "Error empty name of attribute"},
    {233, "Error empty value of attribute"},
    {240, "Error connect"},
    {241, "Error connection close"},
    {242, "Error create event"},
    {243, "Error fcntl"},
    {244, "Error get address info"},
    {245, "Error get host by name"},
    {246, "Error get socket"},
    {247, "Error get socket option"},
    {248, "Error nets failed"},
    {249, "Error not connection"},
    {250, "Error proxy progress"},
    {251, "Error proxy request"},
    {252, "Error reciving data"},
    {253, "Error select event"},
    {254, "Error sending data"},
    {255, "Error socket option"},
    {256, "Error timeout"},
    {257, "Error wait failed"},
    {258, "Error WSA invalid"},
    {259, "Error connection aborted"},
    {270, "Error sasl, generic failure"},
    {271, "Error sasl, memory shortage failure"},
    {272, "Error sasl, overflowed buffer"},
    {273, "Error sasl, mechanism not supported"},
    {274, "Error sasl, bad protocol / cancel"},
    {275, "Error sasl, can't request info until later in exchange"},
    {276, "Error sasl, invalid parameter supplied"},
    {277, "Error sasl, transient failure (e.g., weak key)"},
    {278, "Error sasl, integrity check failed"},
    {279, "Error sasl, server failed mutual authentication step"},
    {280, "Error sasl, mechanism doesn't support requested feature"},
    {281, "Error sasl, SASL library not initialized"},
    {282, "Error sasl, needs user interaction"},
    {283, "Error sasl, sasl continue"},
    {284, "Error sasl, sasl errors not describe"},
    {290, "Error SSL, invlid parameter"},
    {291, "Error SSL, not create context"},
    {292, "Error SSL, set options"},
    {293, "Error SSL, set CA certificate"},
    {294, "Error SSL, set self certificate"},
    {295, "Error SSL, set private key"},
    {296, "Error SSL, session close"},
    {297, "Error SSL, connect"},
    {298, "Error SSL, accept"},
    {299, "Error SSL, create connection"},
    {300, "Error SSL, set fd"},
    {311, "Error SSL, IO"},
    {312, "Error SSL, load library"},
    {313, "Error SSL, check private key"},
    {314, "Error SSL, handshake already executed"},
};

// The range must match kMap in ldap_map_tls, which has one entry for each of these 15 codes and is
// indexed by c - 40.
bool is_tls_code(int c) { return c >= 40 && c <= 54; }

// Codes shared by the three directions of the transport map.
int map_common(int c, int other) {
  // Named socket codes mean the same in both directions and are settled first. TLS codes then go
  // through ldap_map_tls, and what is left becomes the caller's own fallback: 254 for sending, 252
  // for receiving.
  switch (c) {
    case 0: return 0;
    case kSockTimeout: return 256;
    case kSockClosed: return 241;
    case kSockWaitFailed: return 257;
    case kSockEventsFailed: return 248;
    case kSockNotConnected: return 249;
    case kSockAborted: return 259;
    default: break;
  }
  return is_tls_code(c) ? ldap_map_tls(c) : other;
}

}  // namespace

// The result is a string literal, never null, so callers may keep the pointer and need not free
// it.
const char* ldap_result_text(int code) {
  for (const auto& t : kTexts)
    if (t.code == code) return t.text;
  return "Undefined error";
}

// Connect codes have their own numbering and must not go through map_common. A code the switch
// does not list, such as 12, becomes kLdapConnectOther.
int ldap_map_connect(int c) {
  switch (c) {
    case 0: return 0;
    case 1: return 258;
    case 2: return 245;
    case 3: return 246;
    case 4: return 242;
    case 5: return 253;
    case 6: return 240;
    case 7: return 256;
    case 8: return 241;
    case 9: return 255;
    case 10: return 257;
    case 11: return 248;
    case 13: return 252;
    case 15: return 249;
    case 22: return 243;
    case 23: return 247;
    case 31: return 251;
    case 32: return 250;
    case 33: return 244;
    case 35: return 259;
    default: return kLdapConnectOther;
  }
}

int ldap_map_send(int c) { return map_common(c, 254); }
int ldap_map_receive(int c) { return map_common(c, 252); }

// Code 40 gives 290 and 52 gives 311, since kMap[12] is 311. The -1 at index 6 marks a code
// without a counterpart, so 46 comes back as 46. Codes outside the range, 0 included, also pass
// through unchanged.
int ldap_map_tls(int c) {
  static const int kMap[] = {290, 291, 292, 293, 294, 295, -1, 296, 297, 298, 299, 300, 311, 312, 313};
  if (is_tls_code(c) && kMap[c - 40] >= 0) return kMap[c - 40];
  return c;
}

// SASL failures count down from -1, the texts up from 270: -1 gives 270, -3 gives 272 and -12
// gives 281. The positive codes 1 (continue) and 2 (interaction needed) are states rather than
// failures and are mapped by hand; everything else is 284.
int ldap_map_sasl(int c) {
  if (c == 0) return 0;
  if (c == 1) return 283;
  if (c == 2) return 282;
  if (c <= -1 && c >= -12) return 270 + (-c - 1);
  return 284;
}

// ---------------------------------------------------------------------------


LdapSchema::~LdapSchema() { ldap_schema_release(*this); }

// The socket starts with the same timeout as the client. The logger captures this, so the object
// has to stay at its address while sasl lives; it tests log_callback on each call, so a callback
// set or cleared later takes effect at once.
TLDAPCLIENT::TLDAPCLIENT()
    : socket(std::make_unique<TSOCK>()), sasl(std::make_unique<LdapSaslBinding>()) {
  socket->set_timeout(timeout);
  sasl->set_logger([this](int, const char* text) {
    if (log_callback) log_callback(kLdapLogSasl, text ? text : "");
  });
  matched_dn.reserve(520);
}

// The parts are torn down in the body, before the members' own destructors run. The SASL logger
// reads log_callback through this, so sasl goes while that member still exists.
TLDAPCLIENT::~TLDAPCLIENT() {
  tls_context.reset();
  release_entries();
  socket.reset();
  sasl.reset();
}

// --- settings ---------------------------------------------------------------

int TLDAPCLIENT::SetProxyUrl(const char* url) {
  // Turns a proxy URL into the arguments of SetProxy. The scheme picks the type number, with http
  // and https both giving 1, and an unknown scheme is refused before any proxy setting is touched.
  std::unique_ptr<UrlParts> u;
  if (!url || url_parse(url, u) != kUrlOk || !u || u->host.empty()) return kLdapUrlFormat;
  int type;
  const std::string& s = u->scheme;
  if (strcasecmp(s.c_str(), "http") == 0 || strcasecmp(s.c_str(), "https") == 0)
    type = 1;
  else if (strcasecmp(s.c_str(), "socks4") == 0)
    type = 2;
  else if (strcasecmp(s.c_str(), "socks5") == 0)
    type = 3;
  else if (strcasecmp(s.c_str(), "telnet") == 0)
    type = 4;
  else
    return kLdapUrlFormat;
  std::string exclusions;
  int dns = 1, loop = 0;
  // Names and values lie in two parallel lists joined by index, so the loop stops at the shorter
  // one. Names that are not known are ignored.
  if (u->attrs && u->exts) {
    for (size_t i = 0; i < u->attrs->size() && i < u->exts->size(); ++i) {
      const std::string& name = (*u->attrs)[i];
      const auto& value = (*u->exts)[i];
      if (!value) continue;  // a name without a value keeps the default
      if (strcasecmp(name.c_str(), "exclude") == 0)
        exclusions = *value;
      else if (strcasecmp(name.c_str(), "dns") == 0)
        dns = std::atoi(value->c_str());
      else if (strcasecmp(name.c_str(), "loop") == 0)
        loop = std::atoi(value->c_str());
    }
  }
  // Port 0 stands for "not given" and becomes 3128 for every proxy type, the SOCKS ones included.
  // A telnet command cannot be given in the URL; that takes a direct call of SetProxy.
  return SetProxy(type, u->host.c_str(), u->port ? u->port : 3128, u->user ? u->user->c_str() : nullptr,
                  u->password ? u->password->c_str() : nullptr, exclusions.c_str(), dns, loop, nullptr);
}

int TLDAPCLIENT::SetProxy(int type, const char* host, int port, const char* user, const char* password,
                          const char* exclusions, int dns, int loop, const char* telnet_command) {
  // Building a string_view from a null pointer is undefined, so each optional text becomes an
  // empty view first.
  auto sv = [](const char* t) { return std::string_view(t ? t : ""); };
  if (socket->set_proxy(type, sv(host), port, sv(user), sv(password), sv(exclusions), dns, loop,
                        sv(telnet_command)) != kSockOk)
    return kLdapProxyParameter;
  return 0;
}

// The value is held twice: the client passes its own copy to the connect calls, the socket uses
// the other for later traffic. Both have to change together.
void TLDAPCLIENT::SetTimeout(int seconds) {
  timeout = seconds;
  socket->set_timeout(seconds);
}

// Null and "" are different settings. The flag keeps them apart, so sasl_bind hands open_client a
// null pointer in the first case and an empty string in the second.
void TLDAPCLIENT::SetSaslFolder(const char* folder) {
  has_sasl_folder = folder != nullptr;
  sasl_folder = folder ? folder : "";
}

int TLDAPCLIENT::SetLogCallback(LdapLogCallback fn) {
  log_callback = std::move(fn);
  return 0;
}

// The old context goes before the new one is built, so a failure leaves none at all rather than
// the earlier settings.
int TLDAPCLIENT::make_tls_context(const char* key_file, const char* certificate_file, const char* ca_file,
                                  const char* ca_folder, int verify, int depth) {
  tls_context.reset();
  const int r = ldap_tls_context_new(tls_context, key_file, certificate_file, ca_file, ca_folder, verify, depth);
  if (r != 0) {
    tls_context.reset();
    return ldap_map_tls(r);
  }
  return 0;
}

// Marks TLS as running only after the handshake succeeded. On failure the socket stays open here;
// closing it is left to the caller, and both SetTls and connect_url do so.
int TLDAPCLIENT::start_tls_on_socket() {
  const int r = ldap_tls_connect(*socket, tls_context.get());
  if (r != 0) return ldap_map_tls(r);
  tls_state = 2;
  return 0;
}

// Works in two situations. Without a connection it only prepares the context for a later "ldaps"
// URL; on an open plain connection it also asks the server for StartTLS and runs the handshake
// right away.
int TLDAPCLIENT::SetTls(const char* key_file, const char* certificate_file, const char* ca_file,
                        const char* ca_folder, int verify, int depth) {
  LdapBusy busy(*this);
  // Tested before make_tls_context, because that call drops the current context, which the running
  // session was started with.
  if (socket->is_connected() && tls_state == 2) return kLdapTlsRunning;
  if (int r = make_tls_context(key_file, certificate_file, ca_file, ca_folder, verify, depth)) return r;
  if (!socket->is_connected()) return 0;
  char name[kLdapNameBuffer];
  const std::uint8_t* value = nullptr;
  int length = 0;
  // The handshake may begin only after the server has agreed; until then both sides still speak
  // plain LDAP. If the server declines, its code is returned and this method leaves the connection
  // open.
  if (int r = Extended(kLdapStartTlsOid, nullptr, 0, name, &value, &length)) return r;
  const int r = start_tls_on_socket();
  // After a failed handshake the stream is in no known state, and nothing
  // meant for TLS may go out in clear: the connection ends.
  if (r != 0) socket->close();
  return r;
}

// --- connecting -------------------------------------------------------------

int TLDAPCLIENT::Connect(const char* url) { return connect_url(url, true); }
int TLDAPCLIENT::ConnectOnly(const char* url) { return connect_url(url, false); }

// Tries a null-terminated list of URLs in order and stops at the first that connects and binds.
// Texts of at most one character and URLs that do not parse are passed over. The result is that of
// the last attempt, or kLdapParamBind when no URL was tried.
int TLDAPCLIENT::ConnectFirst(const char* const* urls, const char* dn) {
  if (!urls) return kLdapUrlFormat;
  int result = kLdapParamBind;
  for (const char* const* p = urls; *p; ++p) {
    const char* text = *p;
    if (std::strlen(text) <= 1) continue;
    std::unique_ptr<UrlParts> u;
    if (url_parse(text, u) != kUrlOk || !u) continue;
    const bool url_has_dn = u->dn && !u->dn->empty();
    // A URL for a part of the directory is tried only for a DN within it.
    if (url_has_dn && (!dn || !dn_match(dn, u->dn->c_str(), 0))) continue;
    result = Connect(text);
    if (result == 0) return 0;
  }
  return result;
}

// Connects and, when asked, binds as the URL says. URL errors return before the socket is touched;
// any later connect or bind failure ends with the socket closed. This also holds for a connection
// that was already open but could not be reused for this URL.
int TLDAPCLIENT::connect_url(const char* url, bool bind) {
  LdapBusy busy(*this);
  // The traffic counters restart with each call, even when the open connection is used again, so
  // GetTraffic counts from the latest connect call.
  socket->bytes_sent = 0;
  socket->bytes_received = 0;
  pipe = false;
  std::unique_ptr<UrlParts> u;
  if (!url || url_parse(url, u) != kUrlOk || !u) return kLdapUrlFormat;
  const std::string scheme = u->scheme;
  const bool ldapi = strcasecmp(scheme.c_str(), "ldapi") == 0;
  // Only ldapi may leave the host out, since it has a default pipe to fall back on.
  if (u->host.empty() && !ldapi) return kLdapUrlFormat;
  bool want_tls;
  if (ldapi || strcasecmp(scheme.c_str(), "ldap") == 0) {
    want_tls = false;
  } else if (strcasecmp(scheme.c_str(), "ldaps") == 0) {
    want_tls = true;
    // A context from SetTls is kept. Only when there is none is one built here, without key,
    // certificate or CA files.
    if (!tls_context)
      if (int r = make_tls_context(nullptr, nullptr, nullptr, nullptr, 0, 0)) return r;
  } else {
    return kLdapUrlScheme;
  }
  // A connection that already runs TLS keeps it when it is used again.
  if (!(socket->is_connected() && socket->tls_on)) tls_state = want_tls ? 1 : 0;
  pipe = ldapi;

  // LDAP version 3 carries its strings as UTF-8, so user and DN are converted. The password is
  // passed on exactly as the URL parser delivered it.
  const std::string user = u->user ? to_utf8(*u->user) : std::string();
  const std::string dn = u->dn ? to_utf8(*u->dn) : std::string();
  const char* password = u->password ? u->password->c_str() : nullptr;
  // Without a port in the URL the protocol's own port is used.
  int target_port = u->port;
  if (!pipe && target_port == 0) target_port = want_tls ? 636 : 389;

  int r;
  // A third user-info field names the SASL mechanism and the fourth the server name. The SASL path
  // needs a TCP target and a call that binds; a pipe, ConnectOnly or an empty mechanism takes the
  // simple path, which ignores both fields.
  if (u->userinfo3 && !u->userinfo3->empty() && !pipe && bind) {
    r = sasl_bind(u->host, target_port, dn, *u->userinfo3, u->userinfo4 ? u->userinfo4->c_str() : nullptr,
                  scheme.c_str(), user, password);
  } else {
    const std::string target = (pipe && u->host.empty()) ? std::string(kDefaultPipe) : u->host;
    r = open_and_bind(target, target_port, dn, u->user ? user.c_str() : nullptr, password, bind);
    if (r != 0) socket->close();
  }
  return r;
}

// Opens a connection or agrees to reuse the current one, which needs the same host, compared
// without case, and the same port. With "dir" open on 389, "DIR" on 389 is reused, while "dir" on
// 636 gives kLdapParamBind.
int TLDAPCLIENT::open_connection(const std::string& target, int target_port) {
  if (socket->is_connected()) {
    if (strcasecmp(target.c_str(), host.c_str()) != 0 || target_port != port) return kLdapParamBind;
    // An "ldaps" URL never reuses a connection that runs without TLS.
    if (tls_state == 1 && !socket->tls_on) return kLdapParamBind;
    return 0;
  }
  const int r = pipe ? socket->connect_pipe(target, timeout) : socket->connect_tcp(target, target_port, timeout);
  if (r != kSockOk) return ldap_map_connect(r);
  // Stored only once the socket is up, because the reuse test above compares against the host and
  // port of the live connection.
  host = target;
  port = static_cast<std::uint16_t>(target_port);
  // Message numbers belong to one connection. Numbers left from the previous one would make
  // check_message drop messages, or raise_message_id abandon a search, that the new server knows
  // nothing about.
  pending_search_ = 0;
  abandoned_.clear();
  // TLS starts before any LDAP message is sent, so for "ldaps" the bind itself already travels
  // inside it.
  if (tls_state == 1 && !pipe) return start_tls_on_socket();
  return 0;
}

// A password goes out only over a local pipe or TLS whose server was
// verified, unless the caller allowed plain connections.
bool TLDAPCLIENT::secure_channel() const {
  if (pipe || allow_plain_password_) return true;
  return socket->tls_on && socket->tls_info && socket->tls_info->authenticated;
}

// Does a simple bind, or only opens the connection when bind is false. The message number is
// raised first, while an existing connection is still there to carry the abandon of a pending
// search.
int TLDAPCLIENT::open_and_bind(const std::string& target, int target_port, const std::string& dn, const char* user,
                               const char* password, bool bind) {
  raise_message_id();
  if (int r = open_connection(target, target_port)) return r;
  reset_result();
  asn1_delete(&request, 0, ASN1_PATH_END);
  if (!bind) return 0;
  // Stays empty unless both user and password are given; the bind then goes out with an empty
  // password field. Otherwise the field holds "user:password", while the DN travels separately.
  std::string credentials;
  if (user && *user && password && *password) {
    // The 2 counts the colon and the terminating zero. A user of 5 and a password of 8 characters
    // need 15; user and password together may reach 918.
    if (std::strlen(user) + std::strlen(password) + 2 > kSimpleCredentialsMax) return kLdapParamBind;
    credentials = std::string(user) + ":" + password;
    // Checked before the request is built, so a refused password never reaches the socket.
    if (!secure_channel()) return kLdapParamBind;
  }
  std::int32_t version = 3;
  // The trailing numbers are a path that counts children from zero. The message gets its number as
  // child 0 and the bind operation 0x60 as child 1; path 1 then puts version, DN and the simple
  // password 0x80 inside that operation.
  asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
  asn1_add(&request, 0x60, 0, nullptr, ASN1_PATH_END);
  asn1_add(&request, 0x02, 4, &version, 1, ASN1_PATH_END);
  asn1_add(&request, 0x04, static_cast<int>(dn.size()), dn.data(), 1, ASN1_PATH_END);
  asn1_add(&request, 0x80, static_cast<int>(credentials.size()), credentials.data(), 1, ASN1_PATH_END);
  // Has to be set before receive. check_message compares the answer's type with it, and
  // receive_one uses it to tell a service that is not LDAP from a broken message.
  expected_response = 0x61;
  if (int r = send_request()) return r;
  return receive(response);
}

// Sends one round of a SASL exchange and reads its answer. Each round is a full bind request under
// a new message number. The server's data for the next client step ends up in
// sasl_server_credentials, filled by check_result.
int TLDAPCLIENT::send_sasl_bind(const std::string& mechanism, const std::string& dn,
                                const std::uint8_t* credentials, int length) {
  raise_message_id();
  asn1_delete(&request, 0, ASN1_PATH_END);
  std::int32_t version = 3;
  asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
  asn1_add(&request, 0x60, 0, nullptr, ASN1_PATH_END);
  asn1_add(&request, 0x02, 4, &version, 1, ASN1_PATH_END);
  asn1_add(&request, 0x04, static_cast<int>(dn.size()), dn.data(), 1, ASN1_PATH_END);
  asn1_add(&request, 0xA3, 0, nullptr, 1, ASN1_PATH_END);
  // Path 1, 2 leads into the 0xA3 element, which is the third child of the bind after version and
  // DN. Mechanism and credentials have to be added in this order.
  asn1_add(&request, 0x04, static_cast<int>(mechanism.size()), mechanism.data(), 1, 2, ASN1_PATH_END);
  asn1_add(&request, 0x04, credentials ? length : 0, credentials, 1, 2, ASN1_PATH_END);
  expected_response = 0x61;
  if (int r = send_request()) return r;
  return receive(response);
}

// Runs the whole SASL bind, alternating between the client library and the server. In a two-round
// exchange client_start supplies the first data, the server answers "in progress", client_step
// turns the server's data into the second request, and the server answers 0. Both sides must end
// satisfied; every failure path closes the socket.
int TLDAPCLIENT::sasl_bind(const std::string& target, int target_port, const std::string& dn,
                           const std::string& mechanism, const char* server_name, const char* scheme,
                           const std::string& user, const char* password) {
  if (int r = open_connection(target, target_port)) {
    socket->close();
    return r;
  }
  // Mechanisms that carry the password itself need a protected channel.
  if ((strcasecmp(mechanism.c_str(), "PLAIN") == 0 || strcasecmp(mechanism.c_str(), "LOGIN") == 0) &&
      !secure_channel()) {
    socket->close();
    return kLdapParamBind;
  }
  int answer = sasl->open_client(has_sasl_folder ? sasl_folder.c_str() : nullptr, mechanism.c_str(), scheme,
                                 server_name, *socket, user.c_str(), password);
  if (answer != 0) {
    sasl->reset();
    socket->close();
    return ldap_map_sasl(answer);
  }
  // The requests carry the name the SASL binding reports, which need not be spelled like the
  // mechanism in the URL.
  const std::string announced = sasl->announced_mechanism();
  std::string name = dn;
  int bind_result = 0;
  for (int step = 0;; ++step) {
    const std::uint8_t* out = nullptr;
    int out_length = 0;
    // Here bind_result is still "in progress", so the checks after the loop pass it over and
    // report the client's -1.
    if (step >= kMaxSaslSteps) {
      answer = -1;
      break;
    }
    answer = step == 0 ? sasl->client_start(&out, &out_length)
                       : sasl->client_step(sasl_server_credentials, sasl_server_credentials_length, &out,
                                           &out_length);
    // Both 0 (client finished) and 1 (client expects more) come with data that still has to go to
    // the server. Any other code ends the exchange without sending.
    if (answer != 0 && answer != 1) break;
    bind_result = send_sasl_bind(announced, name, out, out_length);
    // Only the first request carries the DN; later rounds send an empty name.
    name.clear();
    if (bind_result == kLdapSaslBindInProgress) continue;
    if (bind_result != 0) break;
    // The server is done. A client that still expects data gets the
    // server's final message (mutual authentication) in one last step.
    // A client that still answers "continue" here is not satisfied.
    if (answer == 1)
      answer = sasl->client_step(sasl_server_credentials, sasl_server_credentials_length, &out, &out_length);
    break;
  }
  sasl->reset();
  // A refusal by the server takes precedence over the client's answer. "In progress" is left out
  // because the loop can then only have ended through a client error or the step limit, and answer
  // holds that cause.
  if (bind_result != 0 && bind_result != kLdapSaslBindInProgress) {
    socket->close();
    return bind_result;
  }
  if (answer != 0) {
    socket->close();
    return ldap_map_sasl(answer);
  }
  return 0;
}

// Ends the session and always returns 0. Without a connection it only clears the search
// bookkeeping, so calling it twice does no harm.
int TLDAPCLIENT::Unbind() {
  LdapBusy busy(*this);
  if (socket->is_connected()) {
    raise_message_id();
    asn1_delete(&request, 0, ASN1_PATH_END);
    asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
    asn1_add(&request, 0x42, 0, nullptr, ASN1_PATH_END);
    // An unbind has no answer and the connection ends next in either case, so neither a receive
    // nor a check of the send result follows.
    send_request();
    socket->close_graceful();
  }
  pending_search_ = 0;
  abandoned_.clear();
  return 0;
}

// Does not take LdapBusy, unlike Connect or Unbind, and may interrupt a call in progress. If one
// is running, the socket is left for it to close when its send or read reports kSockAborted; with
// nothing running, it is closed here.
int TLDAPCLIENT::Abort() {
  socket->abort();
  if (busy_.load() == 0) socket->close();
  return 0;
}

// --- message layer ----------------------------------------------------------

void TLDAPCLIENT::raise_message_id() {
  // The pending search is given up before the number moves on, as every new request ends it. After
  // the wrap the count restarts at 1, since pending_search_ uses 0 for "none".
  abandon_pending_search();
  message_id = message_id == 0x7FFFFFFF ? 1 : message_id + 1;
}

void TLDAPCLIENT::abandon_pending_search() {
  if (pending_search_ == 0) return;
  const std::int32_t id = pending_search_;
  // Cleared before sending, so a failed send is not tried again by the next request. The number is
  // remembered only if the abandon went out, because only then are its late answers to be dropped.
  pending_search_ = 0;
  if (socket->is_connected() && send_abandon(id) == 0) note_abandoned(id);
}

// An AbandonRequest naming `target`, carried under the next message number
// without storing it (the abandon has no answer).
int TLDAPCLIENT::send_abandon(std::int32_t target) {
  // A tree of its own, so a request that is already being built stays untouched.
  TASN1 msg(0x30);
  const std::int32_t carrier = message_id == 0x7FFFFFFF ? 1 : message_id + 1;
  std::uint8_t contents[5];
  int n = 0;
  // An abandon holds the number's bytes directly under tag 0x50, without an inner 0x02 element:
  // target 7 is sent as 50 01 07. The fifth byte leaves room for a leading zero.
  asn1_int_to_bytes(static_cast<std::uint32_t>(target), contents, &n);
  asn1_add(&msg, 0x02, 4, &carrier, ASN1_PATH_END);
  asn1_add(&msg, 0x50, n, contents, ASN1_PATH_END);
  const auto bytes = msg.Encoded();
  const int r = socket->send_data(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  if (r != kSockOk) {
    if (r == kSockAborted) socket->close();
    return ldap_map_send(r);
  }
  return 0;
}

// When the set outgrows its bound, entries are taken from its front. A late answer to a number
// dropped this way is no longer skipped and makes receive fail with kLdapMessageId.
void TLDAPCLIENT::note_abandoned(std::int32_t id) {
  abandoned_.insert(id);
  while (abandoned_.size() > kMaxAbandoned) abandoned_.erase(abandoned_.begin());
}

int TLDAPCLIENT::send_request() {
  // Controls apply to one request only. They become the message's third element, after number and
  // operation, and are then cleared so that the next request starts without them.
  if (!controls.Root()->children.empty()) {
    const auto c = controls.Encoded();
    asn1_attach_der(&request, c.data(), static_cast<int>(c.size()), ASN1_PATH_END);
    asn1_delete(&controls, 0, ASN1_PATH_END);
  }
  const auto bytes = request.Encoded();
  // The tree is emptied once its bytes are taken and before the send, so a failed send leaves no
  // remains for the next request to be added to.
  asn1_delete(&request, 0, ASN1_PATH_END);
  const int r = socket->send_data(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  if (r != kSockOk) {
    if (r == kSockAborted) socket->close();
    return ldap_map_send(r);
  }
  return 0;
}

// Forgets what the last response said. The controls and the SASL credentials point into a response
// tree, so this has to run before that tree is cleared; receive_one keeps that order.
void TLDAPCLIENT::reset_result() {
  diagnostic.clear();
  result_code = 0;
  referral_count = 0;
  matched_dn.clear();
  response_controls.clear();
  sasl_server_credentials = nullptr;
  sasl_server_credentials_length = 0;
}

// Reads until a message arrives that is not a late answer to an abandoned search. Only
// check_message sets skip, so socket and format errors end the loop at once.
int TLDAPCLIENT::receive(TASN1& tree) {
  for (int skipped = 0; skipped <= kMaxSkippedMessages; ++skipped) {
    bool skip = false;
    const int r = receive_one(tree, skip);
    if (!skip) return r;
  }
  return kLdapMessageId;
}

int TLDAPCLIENT::receive_one(TASN1& tree, bool& skip) {
  reset_result();
  // Entries taken from the previous search message are released before the tree they were read
  // from is cleared.
  if (&tree == &search_response) release_entries();
  asn1_delete(&tree, 0, ASN1_PATH_END);
  std::uint8_t tag = 0;
  std::int64_t total = 0;
  // Looks at tag and size without consuming them; the read below starts at the tag again and
  // fetches the whole element, header included.
  int r = socket->peek_element(tag, total);
  if (r != kSockOk) {
    if (r == kSockAborted) socket->close();
    return ldap_map_receive(r);
  }
  // If the first byte is wrong while a bind is awaited, the peer most likely does not speak LDAP
  // at all, which gets its own code. Later in the session it counts as a bad message.
  if (tag != 0x30) return expected_response == 0x61 ? kLdapNotLdapService : kLdapNotLdapMessage;
  if (total <= 0) return kLdapResponseSize;
  // Both size limits are tested before the buffer is allocated and before the 64-bit size is
  // narrowed to 32 bits.
  if (total >= kLdapMaxResponse) return kLdapResponseTooLarge;
  std::vector<std::uint8_t> buffer(static_cast<size_t>(total) + 8);
  std::int32_t n = static_cast<std::int32_t>(total);
  r = socket->read_data(buffer.data(), n, true);
  if (r != kSockOk) {
    if (r == kSockAborted) socket->close();
    return ldap_map_receive(r);
  }
  return check_message(tree, buffer.data(), static_cast<int>(total), skip);
}

// Checks one message from the outside in: encoding, message number, operation type, then the
// result itself. Search entries and references carry no result code, so they return their own
// codes and the caller takes the content from the tree.
int TLDAPCLIENT::check_message(TASN1& tree, const std::uint8_t* bytes, int length, bool& skip) {
  skip = false;
  if (tree.CheckDer(bytes, length) != 0) return kLdapResponseCheck;
  if (asn1_parse(&tree, bytes, length, ASN1_PATH_END) != 0) return kLdapResponseRead;
  Asn1Node* msg = tree.Root();
  const size_t count = msg->children.size();
  // A message is number, operation and optional controls, hence two or three elements.
  if (count < 2 || count > 3) return kLdapResponseFormat;
  Asn1Node* id_node = msg->children[0].get();
  if (id_node->tag() != 0x02) return kLdapResponseFormat;
  std::int64_t id = 0;
  Asn1Node* op = msg->children[1].get();
  if (!ldap_integer(id_node, id) || id != message_id) {
    // With 9 awaited and 7 abandoned, every message numbered 7 is skipped. The one tagged 0x65 is
    // the last of its search, so it also removes 7 from the set. An unreadable or unknown number
    // is an error.
    if (ldap_integer(id_node, id) && abandoned_.count(static_cast<std::int32_t>(id))) {
      // A late answer to an abandoned search: dropped.
      if (op->tag() == 0x65) abandoned_.erase(static_cast<std::int32_t>(id));
      skip = true;
      return 0;
    }
    return kLdapMessageId;
  }
  const int op_tag = op->tag();
  const size_t op_count = op->children.size();
  switch (op_tag) {
    case 0x61:
    case 0x65:
    case 0x67:
    case 0x69:
    case 0x6B:
    case 0x6F:
      if (op_tag != expected_response) return kLdapResponseWaitType;
      // Result code, matched DN and diagnostic text are required. The fourth field is optional,
      // such as a referral or the SASL data of a bind.
      if (op_count < 3 || op_count > 4) return kLdapResponseFormat;
      break;
    case 0x64:
      return kLdapSearchInProgress;
    case 0x73:
      return kLdapReference;
    case 0x78:
      if (op_tag != expected_response) return kLdapResponseWaitType;
      // An extended response may add a name and a value to the three common fields, hence up to
      // five.
      if (op_count < 3 || op_count > 5) return kLdapResponseFormat;
      break;
    default:
      return kLdapResponseType;
  }
  // The search has ended by itself, so the next request has nothing to abandon.
  if (op_tag == 0x65 && pending_search_ == message_id) pending_search_ = 0;
  return check_result(msg, op);
}

// Reads the fields common to all results, then those of bind and search. The caller has made sure
// that op has at least three children, which are used here without a further test.
int TLDAPCLIENT::check_result(Asn1Node* msg, Asn1Node* op) {
  Asn1Node* code = op->children[0].get();
  std::int64_t value = 0;
  // The whole INTEGER counts: a code of 128 or more is never read as 0.
  if (code->tag() != 0x0A || !ldap_integer(code, value) || value < 0 || value > 0x7FFFFFFF)
    return kLdapResponseFormat;
  // Stored before the remaining checks, so GetResultCode still gives the server's code when a
  // later field is malformed.
  result_code = static_cast<std::int32_t>(value);
  const size_t op_count = op->children.size();
  // In a search result the fourth field can only be the referral list, and that is accepted only
  // together with the referral code.
  if (op->tag() == 0x65 && op_count == 4 && result_code != kLdapReferral) return kLdapResponseFormat;
  Asn1Node* matched = op->children[1].get();
  if (matched->tag() != 0x04) return kLdapResponseFormat;
  // The server's DN is UTF-8 and is converted back for the caller, the reverse of what connect_url
  // does with the DN it sends.
  matched_dn = to_ansi(matched->value.c_str());
  Asn1Node* diag = op->children[2].get();
  // A text of 255 bytes is accepted, one of 256 makes the whole response malformed.
  if (diag->tag() != 0x04 || diag->length >= 256) return kLdapResponseFormat;
  diagnostic = diag->value.c_str();

  if (op->tag() == 0x61 && op_count == 4) {
    // The data may be the element itself or lie two levels down, as the second child of the
    // wrapper's first child. A wrapper without such a child, or empty data, leaves the pointer
    // null and the length 0 from reset_result.
    Asn1Node* creds = op->children[3].get();
    if (creds->constructed()) {
      Asn1Node* first = creds->children.empty() ? nullptr : creds->children[0].get();
      creds = (first && first->children.size() > 1) ? first->children[1].get() : nullptr;
    }
    if (creds && !creds->constructed() && !creds->value.empty()) {
      // Points into the node's own storage, so it holds only until this tree is cleared for the
      // next message. sasl_bind uses it before then.
      sasl_server_credentials = reinterpret_cast<const std::uint8_t*>(creds->value.data());
      sasl_server_credentials_length = static_cast<std::int32_t>(creds->value.size());
    }
  }
  if (op->tag() == 0x65 && op_count == 4) {
    Asn1Node* refs = op->children[3].get();
    if (refs->tag() != 0xA3) return kLdapResponseFormat;
    // All URLs are checked before the first is stored, so a bad one leaves the referral count at
    // 0.
    for (const auto& c : refs->children)
      if (c->tag() != 0x04 || c->length < 1 || c->length > 259) return kLdapResponseFormat;
    // The first URLs are kept; a longer list is cut.
    for (const auto& c : refs->children) {
      if (referral_count == kLdapMaxReferrals) break;
      // Keeps a pointer to the node's text, valid as long as the tree holds this response.
      referrals[referral_count++] = c->value.c_str();
    }
  }
  if (msg->children.size() == 3)
    if (int r = take_controls(msg->children[2].get())) return r;
  // The server's code is the return value as well. A nonzero value need not be a failure: 5 and 6
  // are the two outcomes of a compare.
  return result_code;
}

// Collects into a local list and hands it over only when every control was well formed. After an
// error response_controls is empty, never partly filled.
int TLDAPCLIENT::take_controls(Asn1Node* list) {
  if (list->tag() != 0xA0) return kLdapResponseFormat;
  std::vector<LdapControl> taken;
  for (const auto& c : list->children) {
    // Control ::= SEQUENCE { controlType, criticality DEFAULT FALSE, controlValue OPTIONAL }
    if (c->tag() != 0x30 || c->children.empty() || c->children.size() > 3) return kLdapResponseFormat;
    Asn1Node* oid = c->children[0].get();
    if (oid->tag() != 0x04) return kLdapResponseFormat;
    LdapControl ctl;
    ctl.oid = oid->value.c_str();
    // i walks over the optional fields in their fixed order. OID and value end at 2 of 2, OID,
    // flag and value at 3 of 3. OID, value and flag stop at 2 of 3, and the test after the loop's
    // optional parts refuses them.
    size_t i = 1;
    if (i < c->children.size() && c->children[i]->tag() == 0x01) {
      // Any nonzero byte counts as true, as BER allows, not just 0xFF.
      ctl.critical = !c->children[i]->value.empty() && c->children[i]->value[0] != 0;
      ++i;
    }
    if (i < c->children.size()) {
      Asn1Node* v = c->children[i].get();
      if (v->tag() != 0x04) return kLdapResponseFormat;
      // Like the SASL data, the value is a view into the tree and ends with this response.
      ctl.value = reinterpret_cast<const std::uint8_t*>(v->value.data());
      ctl.value_length = static_cast<std::int32_t>(v->value.size());
      ++i;
    }
    if (i != c->children.size()) return kLdapResponseFormat;
    taken.push_back(ctl);
  }
  response_controls = std::move(taken);
  return 0;
}

// Runs given bytes through the same checks as a message from the socket. They must therefore carry
// the current message_id, and a result must be of the type last awaited. An entry or reference is
// unpacked and still returns its own code, so 0 means a successful final result or a skipped late
// answer.
int TLDAPCLIENT::ReadResponseBytes(const std::uint8_t* bytes, int length, LdapAttribute** out, int* count) {
  if (out) *out = nullptr;
  if (count) *count = 0;
  reset_result();
  release_entries();
  asn1_delete(&search_response, 0, ASN1_PATH_END);
  if (!bytes || length <= 0) return kLdapResponseSize;
  bool skip = false;
  const int r = check_message(search_response, bytes, length, skip);
  if (r == kLdapSearchInProgress) {
    if (int t = take_entry(out, count)) return t;
  } else if (r == kLdapReference) {
    take_reference();
  }
  return r;
}

// --- accessors --------------------------------------------------------------

int TLDAPCLIENT::GetReferralCount() { return referral_count; }
// An index out of range gives null. Only the count is reset between responses, so the test against
// it keeps old slots out of reach.
const char* TLDAPCLIENT::GetReferral(int index) {
  return (index >= 0 && index < referral_count) ? referrals[index] : nullptr;
}
int TLDAPCLIENT::GetResultCode() { return result_code; }
const char* TLDAPCLIENT::GetMatchedDn() { return matched_dn.c_str(); }
int TLDAPCLIENT::GetTimeout() { return timeout; }
const char* TLDAPCLIENT::ResultText(int code) { return ldap_result_text(code); }
const char* TLDAPCLIENT::GetTlsErrorText() { return socket->tls_error.c_str(); }
bool TLDAPCLIENT::IsAlive() { return socket->is_alive(); }
int TLDAPCLIENT::GetSocket() { return socket->handle; }
void TLDAPCLIENT::GetTlsInfo(const TlsSessionInfo** info) {
  if (info) *info = ldap_tls_info(*socket);
}
void TLDAPCLIENT::GetTraffic(std::int32_t* sent, std::int32_t* received) {
  if (sent) *sent = socket->bytes_sent;
  if (received) *received = socket->bytes_received;
}

// Call it first with a null buffer to learn the size, then with a buffer of at least that size.
// length is output only; its incoming value is not read.
int TLDAPCLIENT::GetLastResponse(std::uint8_t* buffer, int* length) {
  int size = 0;
  asn1_size(&search_response, &size, ASN1_PATH_END);
  if (length) *length = size;
  if (buffer) asn1_encode(&search_response, buffer, ASN1_PATH_END);
  return 0;
}

const char* TLDAPCLIENT::GetErrorText() {
  // The server's text wins if there is one. Otherwise a socket message is made and stored in
  // diagnostic; its prefix lets the next call recognise it and build it again from the current
  // system error.
  if (diagnostic.empty() || diagnostic.rfind("TLDAPCLIENT:", 0) == 0) {
    char text[96];
    // The cast through 32 bits prints a negative error the same on every platform: -1 reads
    // 4294967295, whatever the width of long.
    std::snprintf(text, sizeof text, "TLDAPCLIENT: socket last error=%lu",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(socket->system_error)));
    diagnostic = text;
  }
  return diagnostic.c_str();
}

// Writes to a ".part" file and renames it, so a failed write leaves an earlier file at the path as
// it was. Returns 1 for a null path, a file that cannot be opened or a failed rename, and 2 for a
// failed write.
int TLDAPCLIENT::SaveTree(const char* path, TASN1& tree) {
  if (!path) return 1;
  const std::filesystem::path target = platform::disk_path(path);
  std::filesystem::path temp = target;
  temp += ".part";
  std::error_code ec;
  std::filesystem::remove(temp, ec);
  const auto bytes = tree.Encoded();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return 1;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed by hand before the test, because buffered data may fail only when it is flushed and
    // the destructor would hide that.
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return 2;
    }
  }
  std::filesystem::remove(target, ec);
  std::filesystem::rename(temp, target, ec);
  // ec now holds the outcome of the rename alone, which overwrites what the remove before it
  // reported; a target that did not exist is no error.
  if (ec) {
    std::filesystem::remove(temp, ec);
    return 1;
  }
  return 0;
}

}  // namespace quenby

// A slapd of Debian's package for peer tests: configured at test time in a
// temporary folder (slapd.conf, a small schema for the network's attributes,
// an mdb database), listening on 127.0.0.1 (ldap and optionally ldaps with
// a certificate made by openssl) and on an ldapi socket, stopped at the end.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"

namespace ldap_testing {

// Call add_suffix as needed, then start, and use the URLs, add and the searches only after start
// has returned true. The destructor stops the process before the members, and with them the
// temporary folder object, are destroyed.
class SlapdServer {
 public:
  static constexpr const char* kSuffix = "o=Quenby,c=RU";
  static constexpr const char* kAdminDn = "cn=admin,o=Quenby,c=RU";
  // The directory's simple credentials are the client's "user:password".
  static constexpr const char* kAdminPassword = "admin:secret";

  explicit SlapdServer(bool with_tls = false) : tls_(with_tls) {}
  // A further naming context (its own database), to be called before start;
  // the administrator of the main one manages it too.
  void add_suffix(const std::string& suffix) { extra_suffixes_.push_back(suffix); }
  ~SlapdServer() { stop(); }

  // Lets a test be skipped where the server or the client tools are not installed. openssl is not
  // looked for here, though the TLS mode and make_der_certificate need it.
  static bool available() {
    return std::filesystem::exists("/usr/sbin/slapd") && testing_support::have_program("ldapadd") &&
           testing_support::have_program("ldapsearch");
  }

  // Starts slapd; false (with the reason in error()) when it does not come up.
  bool start() {
    namespace fs = std::filesystem;
    const fs::path d = dir_.path();
    fs::create_directories(d / "db");
    fs::create_directories(d / "pipes");
    ldapi_path_ = (d / "pipes" / "ldapi-000006D8.pipe").string();
    port_ = testing_support::free_port();
    // Both schema files must be on disk before slapd reads the configuration, whose include order
    // matters too: the local class names attributes such as userCertificate that the core schema
    // defines.
    write(d / "quenby.schema", kSchema);
    write(d / "core.schema", core_schema());
    // These are global directives and have to stand before the first database line. The
    // authz-regexp turns a SASL identity into a directory entry: uid=ivan,cn=digest-md5,cn=auth
    // becomes uid=ivan,ou=people,o=Quenby,c=RU.
    std::string conf =
        "include " + (d / "core.schema").string() + "\n"
        "include /etc/ldap/schema/cosine.schema\n"
        "include /etc/ldap/schema/inetorgperson.schema\n"
        "include " + (d / "quenby.schema").string() + "\n"
        "pidfile " + (d / "slapd.pid").string() + "\n"
        "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
        "allow bind_anon_dn\n"
        "sasl-secprops none\n"
        "authz-regexp uid=([^,]*),cn=[^,]*,cn=auth uid=$1,ou=people,o=Quenby,c=RU\n"
        "sizelimit 100\n";
    // The socket path takes the place of a host name in an ldapi URL, so its slashes have to be
    // escaped. The same escaping in ldapi_url keeps client and server on one path.
    std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) + "/ ldapi://" + escape(ldapi_path_) + "/";
    // The TLS lines are also global, so they are added before the database section. The
    // certificates are made first, because slapd will not start with files it cannot read.
    if (tls_) {
      if (!make_certificates()) return false;
      tls_port_ = testing_support::free_port();
      conf += "TLSCACertificateFile " + (d / "ca.pem").string() + "\n" + "TLSCertificateFile " +
              (d / "server.pem").string() + "\n" + "TLSCertificateKeyFile " + (d / "server.key").string() + "\n";
      urls += " ldaps://127.0.0.1:" + std::to_string(tls_port_) + "/";
    }
    // slapd applies the first access rule that matches, so the one for userPassword must precede
    // the general read rule, or passwords would be readable by everyone. maxsize is 10 MiB, the
    // limit of the mdb file.
    conf +=
        "database mdb\n"
        "suffix \"o=Quenby,c=RU\"\n"
        "rootdn \"cn=admin,o=Quenby,c=RU\"\n"
        "rootpw admin:secret\n"
        "directory " + (d / "db").string() + "\n"
        "maxsize 10485760\n"
        "access to attrs=userPassword by self read by anonymous auth by * none\n"
        "access to * by * read\n";
    // Each further suffix gets its own folder, db1, db2 and so on. Its rootdn has no password
    // here; instead the main administrator is granted manage, so add can bind with the one account
    // for all contexts.
    for (size_t i = 0; i < extra_suffixes_.size(); ++i) {
      const auto db = d / ("db" + std::to_string(i + 1));
      std::filesystem::create_directories(db);
      conf += "database mdb\nsuffix \"" + extra_suffixes_[i] + "\"\nrootdn \"cn=admin," + extra_suffixes_[i] +
              "\"\ndirectory " + db.string() + "\nmaxsize 10485760\naccess to * by dn.exact=\"" +
              std::string(kAdminDn) + "\" manage by * read\n";
    }
    write(d / "slapd.conf", conf);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
      // The child's error output goes to a file, which the parent reads back for its message when
      // slapd ends early.
      const std::string log = (d / "slapd.log").string();
      FILE* f = std::freopen(log.c_str(), "w", stderr);
      (void)f;
      // Giving -d, even with level 0, keeps slapd in the foreground. Without it slapd would
      // detach, and pid_ would no longer be the process to wait for and stop.
      const std::string cf = (d / "slapd.conf").string();
      ::execl("/usr/sbin/slapd", "slapd", "-d", "0", "-f", cf.c_str(), "-h", urls.c_str(), nullptr);
      ::_exit(127);
    }
    if (pid_ < 0) return fail("fork failed");
    // Up to 100 rounds with a pause of 100 ms between them. An anonymous search of the root entry
    // is the sign of readiness, since a running process may not be listening yet.
    for (int i = 0; i < 100; ++i) {
      std::string out;
      if (testing_support::run_program({"ldapsearch", "-x", "-H", url(), "-b", "", "-s", "base", "-LLL", "dn"},
                                       &out, 10) == 0)
        return true;
      int status;
      // A match means the child has ended and has been reaped. pid_ is reset at once so that stop
      // never signals a number the system may have given to another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return fail("slapd ended: " + testing_support::read_file(d / "slapd.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The process may still be running here; pid_ is kept, so stop or the destructor ends it.
    return fail("slapd did not answer");
  }

  // May be called repeatedly or without a start. SIGTERM lets slapd close its database; after 100
  // checks 50 ms apart, about 5 seconds, it is killed, and the last waitpid collects it so that no
  // zombie remains.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Adds LDIF text as the administrator; with `manage`, under ManageDsaIT.
  bool add(const std::string& ldif, bool manage = false) {
    // The counter gives each call its own file, so earlier input stays in the folder for the
    // length of the test.
    const auto file = dir_ / ("add" + std::to_string(++adds_) + ".ldif");
    write(file, ldif);
    std::vector<std::string> argv = {"ldapadd", "-x", "-H", url(), "-D", kAdminDn, "-w", kAdminPassword,
                                     "-f", file.string()};
    if (manage) argv.push_back("-M");
    std::string out;
    const bool ok = testing_support::run_program(argv, &out, 30) == 0;
    // On failure error() returns the tool's output; a later success leaves that text in place.
    if (!ok) error_ = out;
    return ok;
  }

  // DNs that ldapsearch finds (normalised to lower case), and its raw output.
  std::set<std::string> search_dns(const std::string& base, const std::string& scope, const std::string& filter) {
    // The attribute selector 1.1 asks for no attributes, so the output is little more than DN
    // lines. A failed search gives an empty set, the same as one that finds nothing.
    std::string out = ldapsearch({"-b", base, "-s", scope, filter, "1.1"});
    std::set<std::string> dns;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("dn: ", 0) == 0) dns.insert(lower(line.substr(4)));
    return dns;
  }
  std::string ldapsearch(std::vector<std::string> args) {
    // Wrapping is turned off because search_dns reads line by line and would otherwise cut a long
    // DN. The exit status is not reported; callers see the output alone.
    std::vector<std::string> argv = {"ldapsearch", "-x", "-H", url(), "-LLL", "-o", "ldif-wrap=no"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    testing_support::run_program(argv, &out, 30);
    return out;
  }

  static std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
  std::string ldaps_url() const { return "ldaps://127.0.0.1:" + std::to_string(tls_port_); }
  std::string ldapi_url() const { return "ldapi://" + escape(ldapi_path_); }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  const std::string& error() const { return error_; }

  // Writes a small self-signed DER certificate and returns its path.
  std::filesystem::path make_der_certificate(const std::string& name) {
    const auto key = dir_ / (name + ".key");
    const auto der = dir_ / (name + ".der");
    testing_support::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-subj",
                                  "/CN=" + name, "-days", "2", "-outform", "DER", "-out", der.string()},
                                 nullptr, 30);
    return der;
  }

 private:
  // The class is auxiliary, so a test can add it to an entry of any structural class, such as a
  // person, and all its attributes are optional.
  static constexpr const char* kSchema =
      "attributetype ( 1.3.6.1.4.1.99999.1.1 NAME 'keyOID'\n"
      "  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch\n"
      "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
      "attributetype ( 1.3.6.1.4.1.99999.1.2 NAME 'CRL'\n"
      "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 )\n"
      "attributetype ( 1.3.6.1.4.1.99999.1.3 NAME 'quenbyRank'\n"
      "  EQUALITY integerMatch ORDERING integerOrderingMatch\n"
      "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
      // The network's directory takes bind names led by a kind marker
      // ("t=R;" and a CRL's name); the marker type lets slapd parse them.
      "attributetype ( 1.3.6.1.4.1.99999.1.4 NAME 't'\n"
      "  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
      "objectclass ( 1.3.6.1.4.1.99999.2.1 NAME 'quenbyKeyHolder' SUP top AUXILIARY\n"
      "  MAY ( keyOID $ userCertificate $ cACertificate $ CRL $ certificateRevocationList $\n"
      "        serialNumber $ quenbyRank ) )\n";

  // Debian's core schema with one change: the network's directory keeps a
  // certificate's serial number as its raw bytes (clients search
  // "serialNumber=<bytes>"), where the standard type is a printable string.
  static std::string core_schema() {
    std::string text = testing_support::read_file("/etc/ldap/schema/core.schema");
    const size_t at = text.find("attributetype ( 2.5.4.5 NAME 'serialNumber'");
    // A failed first search is passed on as npos, so one test covers both a missing definition and
    // a missing end; the text is then returned unchanged.
    const size_t end = at == std::string::npos ? at : text.find(" )", at);
    if (end == std::string::npos) return text;
    // The replacement brings its own closing bracket, hence the skip of two characters past the
    // old one.
    return text.substr(0, at) +
           "attributetype ( 2.5.4.5 NAME 'serialNumber'\n"
           "\tEQUALITY octetStringMatch\n"
           "\tSYNTAX 1.3.6.1.4.1.1466.115.121.1.40 )" +
           text.substr(end + 2);
  }

  static std::string escape(const std::string& path) {
    std::string out;
    for (char c : path) out += (c == '/') ? std::string("%2F") : std::string(1, c);
    return out;
  }
  static void write(const std::filesystem::path& p, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before another program is started on it. An existing file is overwritten.
    std::ofstream(p, std::ios::binary) << text;
  }
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  // Makes a test authority, then a server key and request, then signs the request with the
  // authority's key. The chain stops at the first step that fails, since each later one needs the
  // files before it.
  bool make_certificates() {
    const auto d = dir_.path();
    auto run = [&](std::vector<std::string> argv) { return testing_support::run_program(argv, nullptr, 60) == 0; };
    write(d / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const bool ok =
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", (d / "ca.key").string(), "-out", (d / "ca.pem").string(), "-subj", "/CN=Quenby Test CA",
             "-days", "2"}) &&
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"}) &&
        run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(),
             "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(), "-days",
             "2", "-extfile", (d / "ext.cnf").string()});
    return ok || fail("openssl could not make the server certificate");
  }

  testing_support::TempDir dir_;
  bool tls_;
  // Positive only while there is a child to be reaped; start and stop set it back to -1 once the
  // child has been collected.
  pid_t pid_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
  int adds_ = 0;
  std::string ldapi_path_;
  std::string error_;
  std::vector<std::string> extra_suffixes_;
};

}  // namespace ldap_testing

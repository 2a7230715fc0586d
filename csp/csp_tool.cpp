// csp-tool: administration of the software provider's key containers.
//   csp-tool create NAME
//   csp-tool genkey NAME exchange|signature
//   csp-tool import NAME exchange|signature KEY.pem     (openssl genpkey GOST 2012-256 key, paramset TCB)
//   csp-tool pubkey NAME exchange|signature [--id HEX] [--out FILE]
//   csp-tool attach NAME exchange|signature CERT.der [--id HEX]
//   csp-tool attach-ca NAME exchange|signature CA.der [--id HEX]
//   csp-tool sign NAME exchange|signature (--digest HEX | --data FILE) [--id HEX] [--out FILE]
//   csp-tool list [NAME]
// The container root is PELMORA_CSP_ROOT or the provider's setting.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csp/cert_info.h"
#include "csp/container_store.h"
#include "csp/gost_crypto.h"
#include "csp/key_import.h"
#include "platform/cp1251.h"
#include "platform/csp_interface.h"

using namespace softcsp;

namespace {

// The return value is the exit status for a malformed command line, so handlers can write "return
// usage()". Status 1 is kept for operations that failed, and 0 for success.
int usage() {
  std::fputs(
      "usage: csp-tool create NAME\n"
      "       csp-tool genkey NAME exchange|signature\n"
      "       csp-tool import NAME exchange|signature KEY.pem\n"
      "       csp-tool pubkey NAME exchange|signature [--id HEX] [--out FILE]\n"
      "       csp-tool attach NAME exchange|signature CERT.der [--id HEX]\n"
      "       csp-tool attach-ca NAME exchange|signature CA.der [--id HEX]\n"
      "       csp-tool sign NAME exchange|signature (--digest HEX | --data FILE) [--id HEX] [--out FILE]\n"
      "       csp-tool list [NAME]\n",
      stderr);
  return 2;
}

// Passes 0 instead of a context handle, so the code can also be fetched when CPAcquireContext
// failed and there is no context to ask.
uint32_t provider_error() {
  uint32_t err = 0, len = sizeof err;
  CPGetProvParam(0, CSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&err), &len, 0);
  return err;
}

// Call it directly after the failing CP call, because the code is fetched here and not passed in.
// In "return fail(...)" the expression is evaluated before the handler's Context is destroyed, so
// the code is read before CPReleaseContext runs.
int fail(const char* what) {
  std::fprintf(stderr, "csp-tool: %s failed (error 0x%08x)\n", what, provider_error());
  return 1;
}

int fail_text(const std::string& text) {
  std::fprintf(stderr, "csp-tool: %s\n", text.c_str());
  return 1;
}

// Yields nullopt when the file cannot be opened. An empty file opens normally and gives an empty
// Bytes, so callers that need content must test for it themselves.
std::optional<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces existing content. A failed open leaves the stream in a failed state and turns write()
// into a no-op, so the single test at the end covers the open too.
bool write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Closes the context on every path.
struct Context {
  // Zero means nothing was acquired, and the destructor then releases nothing. Pass the struct by
  // reference: a copy would release the same handle twice.
  csp_prov_t handle = 0;
  ~Context() {
    if (handle) CPReleaseContext(handle, 0);
  }
};

// "--name value" options after the positional arguments.
struct Options {
  std::vector<std::string> args;
  std::map<std::string, std::string> named;
};

// Parsing starts at index first, which skips the program name and the command. For example, "sign
// box signature --out s.bin" gives args {box, signature} and named {out: s.bin}. Options may stand
// before, between or after the positional arguments.
std::optional<Options> parse(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--")) {
      // An option in last place has no value to take, so the whole command line is rejected.
      if (i + 1 >= argc) return std::nullopt;
      // The next argument is consumed as the value whatever it looks like, even if it begins with
      // dashes. When an option is repeated, the last value wins.
      o.named[a.substr(2)] = argv[++i];
    } else {
      o.args.push_back(a);
    }
  }
  return o;
}

// The match is exact and case-sensitive. Handlers answer nullopt with the usage text.
std::optional<uint32_t> kind_spec(const std::string& kind) {
  if (kind == "exchange") return CSP_AT_KEYEXCHANGE;
  if (kind == "signature") return CSP_AT_SIGNATURE;
  return std::nullopt;
}

// Opens the container, with the key of --id current when given.
bool open(Context& ctx, const std::string& name, const Options& o, uint32_t flags = 0) {
  std::string text = CSP_PROFILE_PREFIX + name;
  // With name "box" and --id 0A1B the text after the prefix is "box?sn=0A1B". The id is not
  // examined here; the provider has to interpret it.
  if (auto id = o.named.find("id"); id != o.named.end()) text += "?sn=" + id->second;
  return CPAcquireContext(&ctx.handle, text.c_str(), flags, nullptr);
}

std::string key_id_hex(csp_prov_t prov, csp_key_t key) {
  uint8_t id[CSP_KEY_ID_LEN];
  // The length goes in as the buffer's capacity and comes back as the id's size, so only the bytes
  // filled in are converted. On failure the result is an empty string.
  uint32_t len = sizeof id;
  if (!CPGetKeyParam(prov, key, CSP_KP_KEY_ID, id, &len, 0)) return {};
  return to_hex({id, len});
}

int cmd_create(const Options& o) {
  if (o.args.size() != 1) return usage();
  unsigned err = 0;
  // Asks the container store directly, so that an existing name gets a plain message instead of a
  // provider error code. A failed open lets creation go on.
  if (Container::open(o.args[0], false, err)) return fail_text("container " + o.args[0] + " already exists");
  Context ctx;
  if (!open(ctx, o.args[0], o, CSP_NEW_KEYSET)) return fail("creating the container");
  return 0;
}

int cmd_genkey(const Options& o) {
  if (o.args.size() != 2) return usage();
  auto spec = kind_spec(o.args[1]);
  if (!spec) return usage();
  Context ctx;
  if (!open(ctx, o.args[0], o)) return fail("opening the container");
  csp_key_t key = 0;
  if (!CPGenKey(ctx.handle, *spec, CSP_EXPORTABLE, &key)) return fail("generating the key");
  if (!CPSetKeyParam(ctx.handle, key, CSP_KP_MAKE_CURRENT, nullptr, 0)) return fail("making the key current");
  // Printed only once the key is both generated and current, so any id on standard output can be
  // passed to --id afterwards.
  std::printf("%s\n", key_id_hex(ctx.handle, key).c_str());
  return 0;
}

// Works on the Container itself and opens no provider context, so failures are reported with
// fail_text(); provider_error() would not describe them.
int cmd_import(const Options& o) {
  if (o.args.size() != 3) return usage();
  auto spec = kind_spec(o.args[1]);
  if (!spec) return usage();
  std::optional<Bytes> file = read_file(o.args[2]);
  if (!file) return fail_text("cannot read " + o.args[2]);
  std::string why;
  std::optional<Scalar> d = read_gost_private_key(*file, &why);
  if (!d) return fail_text(o.args[2] + ": " + why);
  unsigned err = 0;
  std::unique_ptr<Container> c = Container::open(o.args[0], false, err);
  if (!c) return fail_text("no container " + o.args[0]);
  KeyRecord rec;
  rec.alg = *spec == CSP_AT_SIGNATURE ? CSP_ALG_GOST_SIGN : CSP_ALG_GOST_EXCHANGE;
  rec.status = CSP_KEY_STATUS_PENDING;
  rec.created_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  rec.priv = *d;
  // The order is fixed: the public key comes from the private one, and the identifier from the
  // public one. The dereference requires a scalar for which a public key can be computed.
  rec.pub = *ec_public_from_private(rec.priv);
  rec.id = key_identifier(rec.pub);
  // The identifier depends on the public key alone, not on the kind. A key imported as exchange is
  // therefore found here when the same file is imported again as signature.
  if (c->key(rec.id)) return fail_text("the container already holds this key");
  if (!c->add_key(rec, true)) return fail_text("cannot store the key");
  std::printf("%s\n", to_hex(rec.id).c_str());
  return 0;
}

int cmd_pubkey(const Options& o) {
  if (o.args.size() != 2) return usage();
  auto spec = kind_spec(o.args[1]);
  if (!spec) return usage();
  Context ctx;
  if (!open(ctx, o.args[0], o)) return fail("opening the container");
  csp_key_t key = 0;
  if (!CPGetUserKey(ctx.handle, *spec, &key)) return fail("getting the key");
  Bytes blob(1280);
  uint32_t len = static_cast<uint32_t>(blob.size());
  if (!CPExportKey(ctx.handle, key, 0, CSP_PUBLICKEYBLOB, 0, blob.data(), &len)) return fail("exporting the key");
  blob.resize(len);
  // The file receives the raw blob, while standard output gets it in hex with or without --out.
  // Writing comes first, so a failed write prints no id or key.
  if (auto out = o.named.find("out"); out != o.named.end() && !write_file(out->second, blob))
    return fail_text("cannot write " + out->second);
  std::printf("id %s\npublic %s\n", key_id_hex(ctx.handle, key).c_str(), to_hex(blob).c_str());
  return 0;
}

int cmd_attach(const Options& o, uint32_t param) {
  if (o.args.size() != 3) return usage();
  auto spec = kind_spec(o.args[1]);
  if (!spec) return usage();
  std::optional<Bytes> der = read_file(o.args[2]);
  // An unreadable file and one that does not parse share this message. The test must stay ahead of
  // CPSetKeyParam, which is given a pointer to the bytes but no length.
  if (!der || !read_certificate(*der)) return fail_text(o.args[2] + " is not a DER certificate");
  Context ctx;
  if (!open(ctx, o.args[0], o)) return fail("opening the container");
  csp_key_t key = 0;
  if (!CPGetUserKey(ctx.handle, *spec, &key)) return fail("getting the key");
  if (!CPSetKeyParam(ctx.handle, key, param, der->data(), 0)) {
    // A key mismatch gets its own wording only for the key's own certificate. For a CA certificate
    // every failure goes to fail() with its code.
    if (param == CSP_KP_CERTIFICATE && provider_error() == CSP_E_BAD_KEY)
      return fail_text("the certificate is not for this key");
    return fail("attaching the certificate");
  }
  return 0;
}

int cmd_sign(const Options& o) {
  if (o.args.size() != 2) return usage();
  auto spec = kind_spec(o.args[1]);
  auto digest = o.named.find("digest");
  auto data = o.named.find("data");
  // Exactly one source is required. With neither option both comparisons are true, with both
  // options both are false, and either way they are equal and usage is shown.
  if (!spec || (digest == o.named.end()) == (data == o.named.end())) return usage();
  Context ctx;
  if (!open(ctx, o.args[0], o)) return fail("opening the container");
  csp_hash_t hash = 0;
  if (!CPCreateHash(ctx.handle, CSP_ALG_STREEBOG_256, 0, 0, &hash)) return fail("creating the hash");
  if (digest != o.named.end()) {
    std::optional<Bytes> value = from_hex(digest->second);
    // The size check matters because CPSetHashParam takes no length and would have no way to
    // notice a short value. 64 hex digits decode to 32 bytes.
    if (!value || value->size() != CSP_HASH_LEN) return fail_text("the digest must be 64 hex digits");
    // Puts the finished digest into the hash object, so both branches end with a hash that
    // CPSignHash can use in the same way.
    if (!CPSetHashParam(ctx.handle, hash, CSP_HP_HASHVAL, value->data(), 0)) return fail("setting the digest");
  } else {
    std::optional<Bytes> bytes = read_file(data->second);
    if (!bytes) return fail_text("cannot read " + data->second);
    if (!CPHashData(ctx.handle, hash, bytes->data(), static_cast<uint32_t>(bytes->size()), 0))
      return fail("hashing the data");
  }
  Bytes sig(2048);
  uint32_t len = static_cast<uint32_t>(sig.size());
  if (!CPSignHash(ctx.handle, hash, *spec, nullptr, 0, sig.data(), &len)) return fail("signing");
  sig.resize(len);
  // Has to happen while the context is still open; ctx releases it when the function returns.
  CPDestroyHash(ctx.handle, hash);
  // With --out the signature goes to the file as raw bytes and nothing is printed. Otherwise it is
  // printed in hex.
  if (auto out = o.named.find("out"); out != o.named.end()) {
    if (!write_file(out->second, sig)) return fail_text("cannot write " + out->second);
  } else {
    std::printf("%s\n", to_hex(sig).c_str());
  }
  return 0;
}

int cmd_list(const Options& o) {
  if (o.args.empty()) {
    for (const std::string& name : list_containers()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (o.args.size() != 1) return usage();
  Context ctx;
  if (!open(ctx, o.args[0], o)) return fail("opening the container");
  csp_key_record rec{};
  // The first pass starts the enumeration and later passes, with flag 0, continue it. The position
  // is not kept here, so all passes must use the same context.
  for (uint32_t flag = CSP_ENUM_FIRST;; flag = 0) {
    // Set again on each pass, because the call can overwrite it with the size it returned.
    uint32_t len = sizeof rec;
    if (!CPGetProvParam(ctx.handle, CSP_PP_ENUMKEYS, reinterpret_cast<uint8_t*>(&rec), &len, flag)) break;
    // The shorter words are padded with spaces, here and in the next two fields, so the columns
    // line up.
    std::string line = rec.kind == CSP_ALG_GOST_SIGN ? "signature" : "exchange ";
    line += " " + to_hex({rec.key_id, rec.key_id_len});
    line += rec.status == CSP_KEY_STATUS_PENDING ? " pending" : " ready  ";
    line += rec.is_current ? " current" : "        ";
    if (rec.has_certificate) {
      std::vector<char> subject(4096);
      uint32_t n = static_cast<uint32_t>(subject.size());
      // If the subject cannot be fetched, the key is still listed, just without it. The text
      // arrives in code page 1251 and is converted for output.
      if (CPGetKeyParam(ctx.handle, rec.key, CSP_KP_SUBJECT, reinterpret_cast<uint8_t*>(subject.data()), &n, 0))
        line += " " + platform::cp1251_to_utf8(subject.data());
    }
    if (rec.ca_cert_len) line += " +CA";
    std::printf("%s\n", line.c_str());
  }
  // The loop leaves on any failed call, so the error code tells a normal end from a real failure.
  // No other provider call may come between the break and this test.
  return provider_error() == CSP_ERROR_NO_MORE_ITEMS ? 0 : fail("listing the keys");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::optional<Options> o = parse(argc, argv, 2);
  if (!o) return usage();
  // Checked before dispatch, so every command needs the module, including a plain list. Missing
  // arguments and an option without a value are reported earlier.
  if (!crypto_available()) return fail_text("OpenSSL's GOST provider module cannot be loaded");
  if (cmd == "create") return cmd_create(*o);
  if (cmd == "genkey") return cmd_genkey(*o);
  if (cmd == "import") return cmd_import(*o);
  if (cmd == "pubkey") return cmd_pubkey(*o);
  if (cmd == "attach") return cmd_attach(*o, CSP_KP_CERTIFICATE);
  if (cmd == "attach-ca") return cmd_attach(*o, CSP_KP_CA_CERTIFICATE);
  if (cmd == "sign") return cmd_sign(*o);
  if (cmd == "list") return cmd_list(*o);
  return usage();
}

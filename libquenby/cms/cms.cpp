// TCMS: loading, structure checks and read accessors. The building half is
// in cms_builder.cpp.
//
// Every path here starts at the root (the ContentInfo SEQUENCE); the content
// SEQUENCE sits at 1, 0. Operations that move the cursor put it back on the
// root before they return.
#include "cms/cms.h"

#include <algorithm>
#include <cstring>

#include "x509/certificate.h"
#include "x509/crl.h"
#include "x509/pkcs_attributes.h"
#include "x509/rd_name.h"

namespace quenby {

namespace {

// The position in this table is the type number: type_of_oid returns it, Parse switches on it and
// cms_content_type_oid maps it back. The order therefore has to agree with the kCms type
// constants, and the two bounds of 6 have to change with the table's size.
constexpr const char* kTypeOids[] = {kOidCmsData,          kOidCmsSignedData,    kOidCmsEnvelopedData,
                                     kOidCmsDigestedData, kOidCmsEncryptedData, kOidCmsAuthenticatedData};

// The tree holds an identifier as dotted text with a length, so the lengths are compared first.
// That bounds the memcmp and stops an identifier that is only a prefix of a longer one from
// matching. Returns -1 for a type outside the table.
int type_of_oid(const std::uint8_t* text, int length) {
  for (int t = 0; t < 6; ++t)
    if (static_cast<size_t>(length) == std::strlen(kTypeOids[t]) && std::memcmp(text, kTypeOids[t], length) == 0)
      return t;
  return -1;
}

}  // namespace

// The inverse of type_of_oid; a number outside 0 to 5, such as the -1 of an unloaded object, gives
// null rather than an empty string.
const char* cms_content_type_oid(int type) { return type >= 0 && type < 6 ? kTypeOids[type] : nullptr; }

TCMS::TCMS() : TASN1(0x30) { Reset(); }
TCMS::~TCMS() = default;

// Clears what was learned about the tree but leaves the tree's nodes alone; Empty does that part.
// An index of -1 means that the element has not been located.
void TCMS::Reset() {
  type_ = -1;
  content_index_ = -1;
  recipients_index_ = -1;
  mac_index_ = -1;
  loaded_ = false;
}

// The empty path names the root itself, so this puts the cursor where the path-based calls expect
// it.
void TCMS::Home() { asn1_goto_at(*this, 0, {}); }

void TCMS::Empty() {
  Home();
  asn1_delete_at(*this, {});
}

// The single lookup behind the checks and accessors. ok tells whether the path exists. The last_
// fields change only on a hit, so after a miss they still describe the node found before it. No
// copy is made here: value is the pointer that asn1_get_at gave.
TCMS::Node TCMS::At(const Path& path) {
  Node n;
  n.ok = asn1_get_at(*this, &n.tag, &n.count, &n.length, &n.value, path) == 0;
  if (n.ok) {
    last_tag_ = n.tag;
    last_count_ = n.count;
    last_length_ = n.length;
    last_value_ = n.value;
  }
  return n;
}

// The size of the node's encoding, or 0 when the path does not exist, so a caller sees a missing
// node as an empty one.
int TCMS::SizeAt(const Path& path) {
  int size = 0;
  return asn1_size_at(*this, &size, path) == 0 ? size : 0;
}

// Turns a position inside the content SEQUENCE into a path from the root: Content({3, 0}) is {1,
// 0, 3, 0}, and with no argument it is the SEQUENCE itself.
TCMS::Path TCMS::Content(std::initializer_list<int> rest) const {
  Path p{1, 0};
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

// A missing content SEQUENCE counts as 0 children, which lets callers test a minimum count without
// a separate existence test.
int TCMS::ContentCount() {
  const Node n = At(Content());
  return n.ok ? n.count : 0;
}

bool TCMS::OidNonEmpty(const Path& path) {
  const Node n = At(path);
  return n.ok && n.tag == 0x06 && n.length > 0;
}

// A non-empty SEQUENCE whose first element is a non-empty OBJECT IDENTIFIER.
bool TCMS::AlgorithmOk(const Path& path) {
  // Only the identifier is examined. Parameters behind it are neither required nor looked at,
  // since their form depends on the algorithm.
  const Node n = At(path);
  if (!n.ok || n.tag != 0x30 || n.count < 1) return false;
  Path first = path;
  first.push_back(0);
  return OidNonEmpty(first);
}

std::vector<std::uint8_t> TCMS::EncodedAs(const Path& path, int tag) {
  // The element as a SET OF is its own encoding with the first octet
  // replaced: the length octets do not depend on the tag.
  std::vector<std::uint8_t> der = Encoded(path);
  // Attribute sets sit in the message under an implicit context tag, while the attribute reader
  // wants a SET OF. For example A0 0C followed by 12 octets becomes 31 0C with the same 12 octets,
  // so the size is unchanged too.
  if (!der.empty()) der[0] = static_cast<std::uint8_t>(tag);
  return der;
}

// 0 when the attribute element, read as a SET OF, loads as attributes.
int TCMS::AttributesOk(const Path& path) {
  const std::vector<std::uint8_t> der = EncodedAs(path, 0x31);
  if (der.empty()) return -1;
  TPkcsAttributes attrs;
  return attrs.Parse(der.data(), static_cast<int>(der.size())) == 0 ? 0 : -1;
}

// Does not return null: a missing path, a node that is not an OBJECT IDENTIFIER and a null value
// all give an empty string, and the caller cannot tell them apart.
const char* TCMS::OidText(const Path& path) {
  const Node n = At(path);
  if (!n.ok || n.tag != 0x06 || !n.value) return "";
  return reinterpret_cast<const char*>(n.value);
}

// ---------------------------------------------------------------- loading

int TCMS::Parse(const std::uint8_t* der, int length) {
  // The state is cleared before the arguments are checked, so a call that fails early also leaves
  // the object unloaded, whatever it held before.
  Reset();
  Home();
  if (!der || length < 1) return -1;
  // The encoding is checked before a tree is built from it, and the outermost element must be a
  // SEQUENCE. Both failures give -1, like a null or empty input; -2 is kept for a tree that cannot
  // be built or has the wrong outer shape.
  if (CheckDer(der, length) != 0 || der[0] != 0x30) return -1;
  if (asn1_parse_at(*this, der, length, {}) != 0) {
    Empty();
    return -2;
  }
  const Node root = At({});
  // A ContentInfo is exactly an identifier and its content. Testing the identifier here means that
  // type_of_oid below gets a node that exists and has text.
  if (root.count != 2 || !OidNonEmpty({0})) {
    Empty();
    return -2;
  }
  const Node oid = At({0});
  const int type = type_of_oid(oid.value, oid.length);
  if (type < 0) {
    Empty();
    return -3;
  }
  // The content is wrapped in an explicit [0], which is why every content path begins with 1, 0:
  // child 1 is the wrapper and its child 0 is the real content.
  const Node wrapper = At({1});
  if (wrapper.tag != 0xA0) {
    Empty();
    return -4;
  }
  type_ = type;  // the identifier rules depend on it
  int r = 0;
  switch (type) {
    case kCmsData: {
      // Plain data has no content SEQUENCE: 1, 0 is the OCTET STRING itself. An empty string is
      // refused, as is a wrapper with more than one child.
      const Node octets = At({1, 0});
      if (wrapper.count != 1 || !octets.ok || octets.tag != 0x04 || octets.length < 1) r = -1;
      // Plain data has no inner ContentInfo to index. The 0 only marks the content as located, so
      // that GetContentType does not take it for missing.
      content_index_ = 0;
      break;
    }
    case kCmsSignedData:
      r = ValidateSignedData();
      break;
    case kCmsEnvelopedData:
      r = ValidateEnvelopedData();
      break;
    case kCmsDigestedData:
      r = ValidateDigestedData();
      break;
    case kCmsEncryptedData:
      r = ValidateEncryptedData();
      break;
    // type_of_oid gives 0 to 5 and five values have their own case, so only AuthenticatedData
    // arrives here.
    default:
      r = ValidateAuthenticatedData();
      break;
  }
  Home();
  // The detailed codes of the validators are folded into -4. A validator may have set indexes
  // before it failed, and type_ is already set, so both the tree and the state have to be cleared.
  if (r != 0) {
    Empty();
    Reset();
    return -4;
  }
  type_ = type;
  // Set only after the whole structure has passed, because the accessors rely on the indexes and
  // element positions that the validators established.
  loaded_ = true;
  return type;
}

// The children are version, digest algorithms, encapsulated content, optional certificates [0],
// optional CRLs [1] and signer infos. With 4 to 6 children the first three positions are fixed and
// the signer infos are last, so only the ones between need a tag test.
int TCMS::ValidateSignedData() {
  const Node c = At(Content());
  if (!c.ok || c.tag != 0x30) return -11;
  if (c.count < 4 || c.count > 6) return -12;
  if (CheckSignerInfos(Content({c.count - 1})) != 0) return -13;
  if (At(Content({0})).tag != 0x02) return -14;
  const Node algs = At(Content({1}));
  if (algs.tag != 0x31) return -15;
  // An empty set of digest algorithms passes, since the loop then has nothing to check; each entry
  // that is present must name an algorithm.
  for (int k = algs.count - 1; k >= 0; --k)
    if (!AlgorithmOk(Content({1, k}))) return -15;
  if (CheckEncapsulated(Content({2})) != 0) return -16;
  content_index_ = 2;
  // With five children a single optional element sits at 3, and its tag alone decides whether its
  // items are loaded as certificates or as CRLs.
  if (c.count == 5) {
    const int tag = At(Content({3})).tag;
    if (tag == 0xA0) {
      if (CheckCertificates(Content({3}), 0) != 0) return -17;
    } else if (tag == 0xA1) {
      if (CheckCertificates(Content({3}), 1) != 0) return -17;
    } else {
      return -17;
    }
  } else if (c.count == 6) {
    // With six children both optional elements are present and their order is fixed: certificates
    // at 3, CRLs at 4.
    if (At(Content({3})).tag != 0xA0 || CheckCertificates(Content({3}), 0) != 0) return -17;
    if (At(Content({4})).tag != 0xA1 || CheckCertificates(Content({4}), 1) != 0) return -17;
  }
  return 0;
}

// An optional originatorInfo [0] at 1 moves everything behind it by one. Without it, recipients
// are at 1 and the encrypted content at 2; with it, they are at 2 and 3. Both positions are stored
// for the accessors, which do not work them out again.
int TCMS::ValidateEnvelopedData() {
  const Node c = At(Content());
  if (!c.ok || c.tag != 0x30) return -11;
  if (c.count < 3 || c.count > 5) return -12;
  if (At(Content({0})).tag != 0x02) return -14;
  int ri = 1;
  if (At(Content({1})).tag == 0xA0) {
    // With originatorInfo the smallest form is version, originatorInfo, recipients and encrypted
    // content, so the general minimum of 3 is not enough.
    if (c.count < 4) return -14;
    if (CheckOriginatorInfo(Content({1})) != 0) return -15;
    ri = 2;
  }
  recipients_index_ = ri;
  if (CheckRecipientInfos(Content({ri})) != 0) return -16;
  if (ri + 1 >= c.count || CheckEncrypted(Content({ri + 1})) != 0) return -17;
  content_index_ = ri + 1;
  if (ri + 2 < c.count) {
    const Node attrs = At(Content({ri + 2}));
    if (attrs.tag != 0xA1 || attrs.count < 1 || AttributesOk(Content({ri + 2})) != 0) return -18;
  }
  return 0;
}

// No element is optional here, so the positions are constant: version 0, digest algorithm 1,
// encapsulated content 2 and digest 3. GetDigest and GetDigestAlgorithm use them directly.
int TCMS::ValidateDigestedData() {
  const Node c = At(Content());
  if (!c.ok || c.tag != 0x30 || c.count != 4) return -11;
  if (At(Content({0})).tag != 0x02) return -12;
  if (!AlgorithmOk(Content({1}))) return -13;
  if (CheckEncapsulated(Content({2})) != 0) return -14;
  content_index_ = 2;
  const Node digest = At(Content({3}));
  if (digest.tag != 0x04 || digest.length < 1) return -15;
  return 0;
}

// Version and encrypted content are fixed at 0 and 1; a third child can only be the unprotected
// attributes under [1], and an empty set of them is refused.
int TCMS::ValidateEncryptedData() {
  const Node c = At(Content());
  if (!c.ok || c.tag != 0x30 || c.count < 2 || c.count > 3) return -11;
  if (c.count == 3) {
    const Node attrs = At(Content({2}));
    if (attrs.tag != 0xA1 || attrs.count < 1 || AttributesOk(Content({2})) != 0) return -14;
  }
  if (At(Content({0})).tag != 0x02) return -12;
  if (CheckEncrypted(Content({1})) != 0) return -13;
  content_index_ = 1;
  return 0;
}

// Walks the children with pos, because up to four are optional. With all nine present the
// recipients are at 2, MAC algorithm 3, digest algorithm 4, content 5, [2] attributes 6, MAC 7 and
// [3] attributes 8. With the minimum of five, recipients are at 1, content at 3 and MAC at 4.
int TCMS::ValidateAuthenticatedData() {
  const Node c = At(Content());
  if (!c.ok || c.tag != 0x30) return -11;
  if (c.count < 5 || c.count > 9) return -12;
  if (At(Content({0})).tag != 0x02) return -13;
  int ri = 1;
  if (At(Content({1})).tag == 0xA0) {
    if (c.count < 6 || CheckOriginatorInfo(Content({1})) != 0) return -14;
    ri = 2;
  }
  recipients_index_ = ri;
  if (CheckRecipientInfos(Content({ri})) != 0) return -15;
  int pos = ri + 1;
  if (!AlgorithmOk(Content({pos}))) return -16;
  ++pos;
  if (pos < c.count && At(Content({pos})).tag == 0xA1) {
    // The digestAlgorithm needs the encapContentInfo and the mac behind it.
    const Node d = At(Content({pos}));
    // The [1] tag replaces the SEQUENCE tag of the algorithm, so its identifier is directly at
    // child 0 and AlgorithmOk, which insists on 0x30, cannot be used.
    if (pos + 2 >= c.count || d.count < 1 || !OidNonEmpty(Content({pos, 0}))) return -17;
    ++pos;
  }
  if (pos >= c.count || CheckEncapsulated(Content({pos})) != 0) return -18;
  content_index_ = pos++;
  if (pos < c.count && At(Content({pos})).tag == 0xA2) {
    const Node attrs = At(Content({pos}));
    if (attrs.count < 1 || AttributesOk(Content({pos})) != 0) return -19;
    ++pos;
  }
  // pos may equal the child count at this point; At then finds no node and the missing MAC is
  // reported by the ok test.
  const Node mac = At(Content({pos}));
  if (!mac.ok || mac.tag != 0x04 || mac.length < 1) return -20;
  // Kept so that AuthAttributesPath can tell the attributes in front of the MAC from those behind
  // it.
  mac_index_ = pos++;
  if (pos < c.count) {
    const Node attrs = At(Content({pos}));
    if (attrs.tag != 0xA3 || attrs.count < 1 || AttributesOk(Content({pos})) != 0) return -21;
  }
  return 0;
}

// Returns 0, -1 when the node is not a SET, or the one-based number of a signer that fails. The
// loop runs from the last signer to the first, so with signers 0 and 2 both bad the result is 3.
// An empty set passes.
int TCMS::CheckSignerInfos(const Path& set) {
  const Node s = At(set);
  if (!s.ok || s.tag != 0x31) return -1;
  for (int i = s.count - 1; i >= 0; --i) {
    Path si = set;
    si.push_back(i);
    auto at = [&](int k) {
      Path p = si;
      p.push_back(k);
      return p;
    };
    const int fail = i + 1;
    const Node info = At(si);
    if (info.tag != 0x30 || info.count < 5 || info.count > 7) return fail;
    const Node version = At(at(0));
    if (version.tag != 0x02 || version.length < 1) return fail;
    if (CheckIdentifier(at(1)) != 0) return fail;
    if (!AlgorithmOk(at(2))) return fail;
    int pos = 3;
    // Child 3 is either the signed attributes [0] or already the signature algorithm. When the
    // attributes are there, pos becomes 4 and the algorithm and signature are read at 4 and 5
    // instead of 3 and 4.
    const Node signed_attrs = At(at(3));
    if (signed_attrs.tag == 0xA0) {
      // Five children are just the mandatory ones, so a signer with signed attributes needs at
      // least six.
      if (signed_attrs.count < 1 || info.count <= 5 || AttributesOk(at(3)) != 0) return fail;
      ++pos;
    }
    if (!AlgorithmOk(at(pos))) return fail;
    const Node signature = At(at(pos + 1));
    if (!signature.ok || signature.tag != 0x04 || signature.length < 1) return fail;
    if (pos + 2 < info.count) {
      const Node unsigned_attrs = At(at(pos + 2));
      if (unsigned_attrs.tag != 0xA1 || unsigned_attrs.count < 1 || AttributesOk(at(pos + 2)) != 0) return fail;
    }
  }
  return 0;
}

// At least one recipient is required, unlike signers. Each is read as version, originator [0], an
// optional [1] element, an algorithm and a SEQUENCE of encrypted keys. A failure is reported as
// the recipient's one-based number, again from the last to the first.
int TCMS::CheckRecipientInfos(const Path& set) {
  const Node s = At(set);
  if (!s.ok || s.tag != 0x31 || s.count < 1) return -1;
  for (int i = s.count - 1; i >= 0; --i) {
    Path ri = set;
    ri.push_back(i);
    auto at = [&](std::initializer_list<int> rest) {
      Path p = ri;
      p.insert(p.end(), rest.begin(), rest.end());
      return p;
    };
    const int fail = i + 1;
    const Node info = At(ri);
    if (info.tag != 0x30 || info.count < 4 || info.count > 5) return fail;
    const Node version = At(at({0}));
    if (version.tag != 0x02 || version.length < 1) return fail;
    const Node originator = At(at({1}));
    // The originator's [0] is an explicit wrapper, so the identifier is its only child and the
    // check goes one level down.
    if (originator.tag != 0xA0 || originator.count != 1 || CheckIdentifier(at({1, 0})) != 0) return fail;
    // The optional [1] element pushes the algorithm from 2 to 3 and the keys from 3 to 4.
    const int shift = At(at({2})).tag == 0xA1 ? 1 : 0;
    if (!AlgorithmOk(at({2 + shift}))) return fail;
    const Node keys = At(at({3 + shift}));
    if (!keys.ok || keys.tag != 0x30 || keys.count < 1) return fail;
    for (int k = keys.count - 1; k >= 0; --k) {
      const Node key = At(at({3 + shift, k}));
      if (key.tag != 0x30 || key.count != 2) return fail;
      const Node rid = At(at({3 + shift, k, 0}));
      // Issuer and serial number stand directly in the first child of the key entry, whereas under
      // [0] the identifier is a level deeper.
      if (rid.tag == 0x30) {
        if (rid.count < 1 || CheckIdentifier(at({3 + shift, k, 0})) != 0) return fail;
      } else if (rid.tag == 0xA0) {
        if (rid.count < 1 || CheckIdentifier(at({3 + shift, k, 0, 0})) != 0) return fail;
      } else {
        return fail;
      }
      const Node value = At(at({3 + shift, k, 1}));
      if (value.tag != 0x04 || value.length < 1) return fail;
    }
  }
  return 0;
}

// One check for signers, originators and recipients, with the tag choosing the form: a SEQUENCE is
// issuer and serial number, [0] a key identifier, [1] an originator's public key. Its negative
// codes only separate the causes; the callers test for nonzero.
int TCMS::CheckIdentifier(const Path& node) {
  const Node id = At(node);
  if (!id.ok) return -91;
  auto child = [&](int k) {
    Path p = node;
    p.push_back(k);
    return p;
  };
  switch (id.tag) {
    case 0x30: {
      if (id.count != 2) return -81;
      const std::vector<std::uint8_t> issuer = Encoded(child(0));
      if (issuer.empty()) return -82;
      TRDName name;
      // The issuer is re-encoded and really loaded as a name, so a well-formed element that is not
      // a name is refused here.
      if (name.Parse(issuer.data(), issuer.size()) != 0) return -84;
      const Node serial = At(child(1));
      if (serial.tag != 0x02 || serial.length < 1) return -85;
      return 0;
    }
    case 0x80:
      return id.length > 0 ? 0 : -80;
    case 0xA1: {
      // A public key in place of an identifier is allowed only for the two types that have
      // recipients. type_ must therefore be set before the validators run, which is why Parse
      // assigns it early.
      if (type_ != kCmsEnvelopedData && type_ != kCmsAuthenticatedData) return -86;
      if (id.count != 2) return -87;
      const Node alg = At(child(0));
      if (alg.tag != 0x30 || alg.count < 1) return -88;
      Path first = child(0);
      first.push_back(0);
      if (!OidNonEmpty(first)) return -89;
      const Node key = At(child(1));
      if (key.tag != 0x03 || key.length < 1) return -90;
      return 0;
    }
    default:
      return -91;
  }
}

int TCMS::CheckEncapsulated(const Path& eci) {
  const Node e = At(eci);
  if (!e.ok || e.tag != 0x30) return -1;
  if (e.count < 1 || e.count > 2) return -5;
  // One child means that the content itself is absent, as in a detached signature, and is
  // accepted. When present it must be a non-empty OCTET STRING alone in an explicit [0].
  if (e.count == 2) {
    Path wrapper = eci;
    wrapper.push_back(1);
    const Node w = At(wrapper);
    if (w.tag != 0xA0 || w.count != 1) return -2;
    wrapper.push_back(0);
    const Node octets = At(wrapper);
    if (octets.tag != 0x04 || octets.length < 1) return -3;
  }
  Path first = eci;
  first.push_back(0);
  return OidNonEmpty(first) ? 0 : -4;
}

// The children are the content type, the algorithm and optionally the encrypted octets. Two
// children are valid and mean that the ciphertext is kept elsewhere; GetContent reports that case
// as 1.
int TCMS::CheckEncrypted(const Path& eci) {
  const Node e = At(eci);
  if (!e.ok || e.tag != 0x30) return -1;
  if (e.count < 2 || e.count > 3) return -6;
  auto child = [&](int k) {
    Path p = eci;
    p.push_back(k);
    return p;
  };
  if (e.count == 3) {
    // The [0] is implicit here, so the octets are the value of the 0x80 node itself, with no OCTET
    // STRING beneath it. The constructed form 0xA0 is refused.
    const Node content = At(child(2));
    if (content.tag != 0x80 || content.length < 1) return -2;
  }
  if (!OidNonEmpty(child(0))) return -3;
  const Node alg = At(child(1));
  if (alg.tag != 0x30 || alg.count < 1) return -4;
  Path first = child(1);
  first.push_back(0);
  return OidNonEmpty(first) ? 0 : -5;
}

// Each item of a non-empty [0] or [1] must load as a certificate or a CRL.
int TCMS::CheckCertificates(const Path& holder, int kind) {
  const Node h = At(holder);
  if (!h.ok || h.count < 1) return -71;
  for (int j = 0; j < h.count; ++j) {
    Path item = holder;
    item.push_back(j);
    const std::vector<std::uint8_t> der = Encoded(item);
    if (der.empty()) return -71;
    const int n = static_cast<int>(der.size());
    // The loaded object is only a test and is dropped at once; the item stays in the tree and
    // GetCertificate encodes it from there.
    if (kind == 0) {
      TCertificate cert;
      if (cert.Parse(der.data(), n) != 0) return -72;
    } else {
      TCrl crl;
      if (crl.LoadDer(der.data(), n) != 0) return -72;
    }
  }
  return 0;
}

int TCMS::CheckOriginatorInfo(const Path& info) {
  const Node o = At(info);
  auto child = [&](int k) {
    Path p = info;
    p.push_back(k);
    return p;
  };
  // A single child may be either kind, told apart by its tag, while two children must be
  // certificates first and CRLs second. An originatorInfo with no children is refused.
  if (o.count == 1) {
    const int tag = At(child(0)).tag;
    if (tag == 0xA0) return CheckCertificates(child(0), 0);
    if (tag == 0xA1) return CheckCertificates(child(0), 1);
    return -1;
  }
  if (o.count == 2) {
    if (At(child(0)).tag != 0xA0 || CheckCertificates(child(0), 0) != 0) return -1;
    if (At(child(1)).tag != 0xA1 || CheckCertificates(child(1), 1) != 0) return -1;
    return 0;
  }
  return -1;
}

// ------------------------------------------------------ general accessors

int TCMS::GetVersion() {
  // Plain data is an OCTET STRING without a version field, so it is treated like an object with
  // nothing loaded.
  if (!loaded_ || type_ == kCmsData) return -1;
  const Node v = At(Content({0}));
  if (!v.ok || v.tag != 0x02 || !v.value || v.length < 1) return -1;
  std::uint32_t out = 0;
  // Copies at most four octets into a zeroed integer: a one-octet version fills one octet and the
  // rest stay 0, so a short value is not read past its end.
  std::memcpy(&out, v.value, std::min(v.length, 4));
  return static_cast<int>(out);
}

const char* TCMS::GetContentType() {
  if (!loaded_ || content_index_ < 0) return "";
  if (type_ == kCmsData) return kOidCmsData;
  // The encapsulated and the encrypted content both begin with their content type, so one path
  // serves the five types that have a content SEQUENCE.
  return OidText(Content({content_index_, 0}));
}

// Returns 0 with the content, 1 when the message is valid but carries none, and a negative code
// otherwise. The outputs are cleared first, so they are null and 0 in all cases but success. For
// the two encrypted types the result is still ciphertext.
int TCMS::GetContent(const std::uint8_t** value, int* length) {
  if (value) *value = nullptr;
  if (length) *length = 0;
  if (!loaded_) return -1;
  Path octets;
  switch (type_) {
    case kCmsData: {
      const Node w = At({1});
      if (w.count != 1) return -2;
      octets = {1, 0};
      break;
    }
    case kCmsSignedData:
    case kCmsDigestedData:
    case kCmsAuthenticatedData: {
      const Node eci = At(Content({content_index_}));
      // Only the content type is present, so the content is detached; that is a result of its own
      // and not an error.
      if (eci.ok && eci.tag == 0x30 && eci.count == 1) return 1;
      if (!eci.ok || eci.count != 2 || At(Content({content_index_, 1})).count != 1) return -2;
      octets = Content({content_index_, 1, 0});
      break;
    }
    case kCmsEnvelopedData:
    case kCmsEncryptedData: {
      const Node eci = At(Content({content_index_}));
      // The encrypted form has an algorithm as well, so its content is absent at two children, not
      // at one.
      if (eci.ok && eci.tag == 0x30 && eci.count == 2) return 1;
      if (!eci.ok || eci.count != 3) return -2;
      octets = Content({content_index_, 2});
      break;
    }
    default:
      return -2;
  }
  const Node n = At(octets);
  // The octets are expected in a single primitive node; one with children has no single value to
  // point at.
  if (!n.ok || n.count != 0) return -2;
  if (value) *value = n.value;
  if (length) *length = n.length;
  return 0;
}

const char* TCMS::GetContentEncryptionAlgorithm() {
  if (!loaded_ || (type_ != kCmsEnvelopedData && type_ != kCmsEncryptedData)) return "";
  if (At(Content({content_index_})).count < 2) return "";
  return OidText(Content({content_index_, 1, 0}));
}

const char* TCMS::GetDigestAlgorithm() {
  if (!IsType(kCmsDigestedData)) return "";
  return OidText(Content({1, 0}));
}

int TCMS::GetDigest(const std::uint8_t** value, int* length) {
  if (!loaded_) return -1;
  if (type_ != kCmsDigestedData) return -2;
  // The digest is the fourth child, so fewer than four children means that there is none to
  // return.
  if (ContentCount() < 4) return -3;
  const Node d = At(Content({3}));
  if (value) *value = d.value;
  if (length) *length = d.length;
  return 0;
}

// ---------------------------------------------------------------- signers

int TCMS::GetSignerCount() {
  if (!IsType(kCmsSignedData)) return -1;
  // Signer infos are the last child whether or not certificates and CRLs precede them, so counting
  // from the end avoids looking at the optional elements.
  const Node set = At(Content({ContentCount() - 1}));
  return set.ok ? set.count : 0;
}

// Shared by the signer accessors: -1 when this is not signed data, -2 when i is out of range. The
// output path is written only on success.
int TCMS::SignerPath(int i, Path* out) {
  if (!IsType(kCmsSignedData)) return -1;
  const int last = ContentCount() - 1;
  const Node set = At(Content({last}));
  if (!set.ok || i < 0 || i >= set.count) return -2;
  *out = Content({last, i});
  return 0;
}

// The identifier is the second child of a signer, behind the version. Errors of SignerPath pass
// through unchanged.
int TCMS::SidPath(int i, Path* sid) {
  if (int r = SignerPath(i, sid)) return r;
  sid->push_back(1);
  return 0;
}

int TCMS::GetSignerVersion(int i) {
  Path p;
  if (int r = SignerPath(i, &p)) return r;
  p.push_back(0);
  const Node v = At(p);
  if (!v.ok || !v.value || v.length < 1) return -2;
  std::uint32_t out = 0;
  std::memcpy(&out, v.value, std::min(v.length, 4));
  return static_cast<int>(out);
}

// 0 is issuer and serial number, 1 a key identifier; the accessors for the other form then return
// -3.
int TCMS::GetSignerIdKind(int i) {
  Path sid;
  if (int r = SidPath(i, &sid)) return r;
  const int tag = At(sid).tag;
  return tag == 0x30 ? 0 : tag == 0x80 ? 1 : -3;
}

// The helpers from here to SerialIntOf serve signers, originators and recipients alike. bad is the
// code for an identifier of the other form, -3 or -4 by caller, and the outputs are left untouched
// in that case.
int TCMS::KeyIdOf(const Path& id, int bad, const std::uint8_t** value, int* length) {
  const Node n = At(id);
  if (!n.ok || n.tag != 0x80) return bad;
  if (value) *value = n.value;
  if (length) *length = n.length;
  return 0;
}

int TCMS::IssuerSizeOf(const Path& id, int bad) {
  const Node n = At(id);
  if (!n.ok || n.tag != 0x30 || n.count != 2) return bad;
  Path issuer = id;
  issuer.push_back(0);
  return SizeAt(issuer);
}

// No buffer length is passed, so the caller must provide at least the octets that IssuerSizeOf
// reports for the same identifier.
int TCMS::IssuerOf(const Path& id, int bad, std::uint8_t* buffer) {
  const Node n = At(id);
  if (!n.ok || n.tag != 0x30 || n.count != 2) return bad;
  Path issuer = id;
  issuer.push_back(0);
  return asn1_encode_at(*this, buffer, issuer) == 0 ? 0 : bad;
}

int TCMS::SerialOf(const Path& id, int bad, const std::uint8_t** value, int* length) {
  const Node n = At(id);
  if (!n.ok || n.tag != 0x30 || n.count != 2) return bad;
  Path serial = id;
  serial.push_back(1);
  const Node s = At(serial);
  if (value) *value = s.value;
  if (length) *length = s.length;
  return 0;
}

// The first four octets at the serial's value pointer (the native value of
// a small serial); a shorter value is zero-filled rather than over-read.
int TCMS::SerialIntOf(const Path& id, int bad, std::uint32_t* value) {
  const std::uint8_t* v = nullptr;
  int len = 0;
  if (int r = SerialOf(id, bad, &v, &len)) return r;
  std::uint32_t out = 0;
  if (v && len > 0) std::memcpy(&out, v, std::min(len, 4));
  if (value) *value = out;
  return 0;
}

int TCMS::GetSignerKeyId(int i, const std::uint8_t** value, int* length) {
  Path sid;
  if (int r = SidPath(i, &sid)) return r;
  return KeyIdOf(sid, -3, value, length);
}

int TCMS::GetSignerIssuerSize(int i) {
  Path sid;
  if (int r = SidPath(i, &sid)) return r;
  return IssuerSizeOf(sid, -3);
}

int TCMS::GetSignerIssuer(int i, std::uint8_t* buffer) {
  Path sid;
  if (int r = SidPath(i, &sid)) return r;
  return IssuerOf(sid, -3, buffer);
}

int TCMS::GetSignerSerial(int i, const std::uint8_t** value, int* length) {
  Path sid;
  if (int r = SidPath(i, &sid)) return r;
  return SerialOf(sid, -3, value, length);
}

int TCMS::GetSignerSerialInt(int i, std::uint32_t* value) {
  Path sid;
  if (int r = SidPath(i, &sid)) return r;
  return SerialIntOf(sid, -3, value);
}

// Seven children mean that both attribute sets are present and five that there are none. With six
// there is one, and the tag at child 3 tells which: 0xA0 is the signed set, anything else is the
// signature algorithm, so the extra child is the unsigned set.
bool TCMS::HasSignerAttributes(int i, int which) {
  Path si;
  if (SignerPath(i, &si) != 0 || (which != 0 && which != 1)) return false;
  const int count = At(si).count;
  if (count == 7) return true;
  if (count != 6) return false;
  si.push_back(3);
  const bool signed_first = At(si).tag == 0xA0;
  return which == 0 ? signed_first : !signed_first;
}

int TCMS::SignerAttributesPath(int i, int which, Path* out) {
  if (!IsType(kCmsSignedData)) return -1;
  if (which != 0 && which != 1) return -2;
  Path si;
  if (SignerPath(i, &si) != 0) return -3;
  const int count = At(si).count;
  Path p = si;
  if (count == 6) {
    // With six children the signed set is at 3, but the unsigned one is at 5, behind the signature
    // algorithm at 3 and the signature at 4. With seven, the signed set moves it to 6.
    p.push_back(which == 0 ? 3 : 5);
    if (At(p).tag != (which == 0 ? 0xA0 : 0xA1)) return -4;
  } else if (count == 7) {
    p.push_back(which == 0 ? 3 : 6);
  } else {
    return -4;
  }
  *out = p;
  return 0;
}

int TCMS::GetSignerAttributesSize(int i, int which) {
  Path p;
  if (int r = SignerAttributesPath(i, which, &p)) return r;
  return SizeAt(p);
}

// Gives the set with the SET OF tag in place of its context tag. The size is the same, so
// GetSignerAttributesSize is the right measure for the buffer. A null buffer is skipped and still
// returns 0.
int TCMS::GetSignerAttributes(int i, int which, std::uint8_t* buffer) {
  Path p;
  if (int r = SignerAttributesPath(i, which, &p)) return r;
  const std::vector<std::uint8_t> der = EncodedAs(p, 0x31);
  if (buffer && !der.empty()) std::memcpy(buffer, der.data(), der.size());
  return 0;
}

int TCMS::GetSignerAlgorithms(int i, const char** digest_oid, const char** signature_oid,
                              const std::uint8_t** signature, int* length) {
  Path si;
  if (int r = SignerPath(i, &si)) return r;
  auto at = [&](std::initializer_list<int> rest) {
    Path p = si;
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  };
  // Signed attributes at 3 move the signature algorithm to 4 and the signature to 5. The digest
  // algorithm at 2 lies in front of them and does not move.
  const int pos = At(at({3})).tag == 0xA0 ? 4 : 3;
  if (digest_oid) *digest_oid = OidText(at({2, 0}));
  if (signature_oid) *signature_oid = OidText(at({pos, 0}));
  const Node sig = At(at({pos + 1}));
  if (signature) *signature = sig.ok ? sig.value : nullptr;
  if (length) *length = sig.ok ? sig.length : 0;
  return 0;
}

// -------------------------------------------------- unprotected attributes

int TCMS::UnprotectedPath(Path* out) {
  if (!IsType(kCmsEnvelopedData) && !IsType(kCmsEncryptedData)) return -1;
  const int count = ContentCount();
  // Only behind the EncryptedContentInfo: the originatorInfo [0] is never it.
  if (count <= content_index_ + 1) return -2;
  // The count test above only shows that something follows the encrypted content; the tag and the
  // child count confirm that it is a non-empty attribute set.
  const Node last = At(Content({count - 1}));
  if (!last.ok || last.tag != 0xA1 || last.count < 1) return -2;
  *out = Content({count - 1});
  return 0;
}

bool TCMS::HasUnprotectedAttributes() {
  Path p;
  return UnprotectedPath(&p) == 0;
}

int TCMS::GetUnprotectedAttributesSize() {
  Path p;
  if (int r = UnprotectedPath(&p)) return r;
  return SizeAt(p);
}

// As with signer attributes, the set is returned under the SET OF tag and fits a buffer of
// GetUnprotectedAttributesSize octets.
int TCMS::GetUnprotectedAttributes(std::uint8_t* buffer) {
  Path p;
  if (int r = UnprotectedPath(&p)) return r;
  const std::vector<std::uint8_t> der = EncodedAs(p, 0x31);
  if (buffer && !der.empty()) std::memcpy(buffer, der.data(), der.size());
  return 0;
}

// ------------------------------------------------------------- recipients

int TCMS::GetRecipientCount() {
  if (!IsType(kCmsEnvelopedData) && !IsType(kCmsAuthenticatedData)) return -1;
  const Node set = At(Content({recipients_index_}));
  return set.ok && set.tag == 0x31 ? set.count : 0;
}

// Uses the index stored during loading, since an originatorInfo moves the recipients from 1 to 2.
// Returns -1 for a type without recipients and -2 for i out of range.
int TCMS::RecipientPath(int i, Path* out) {
  if (!IsType(kCmsEnvelopedData) && !IsType(kCmsAuthenticatedData)) return -1;
  const Node set = At(Content({recipients_index_}));
  if (!set.ok || set.tag != 0x31 || i < 0 || i >= set.count) return -2;
  *out = Content({recipients_index_, i});
  return 0;
}

// Gives the path of the identifier inside the explicit [0]. An empty path with result 0 means that
// the recipient has none, so callers must test for empty before using it: an empty path otherwise
// names the root.
int TCMS::OriginatorPath(int i, Path* out) {
  if (int r = RecipientPath(i, out)) return r;
  out->push_back(1);
  const Node o = At(*out);
  if (!o.ok || o.tag != 0xA0 || o.count < 1) {
    out->clear();  // no identifier: every kind test fails
    return 0;
  }
  out->push_back(0);
  return 0;
}

// Recipients add a third kind to those of a signer: 2 is the originator's public key, read with
// GetOriginatorPublicKey.
int TCMS::GetOriginatorKind(int i) {
  Path id;
  if (int r = OriginatorPath(i, &id)) return r;
  if (id.empty()) return -3;
  const int tag = At(id).tag;
  return tag == 0x30 ? 0 : tag == 0x80 ? 1 : tag == 0xA1 ? 2 : -3;
}

int TCMS::GetOriginatorKeyId(int i, const std::uint8_t** value, int* length) {
  Path id;
  if (int r = OriginatorPath(i, &id)) return r;
  return id.empty() ? -3 : KeyIdOf(id, -3, value, length);
}

int TCMS::GetOriginatorIssuerSize(int i) {
  Path id;
  if (int r = OriginatorPath(i, &id)) return r;
  return id.empty() ? -3 : IssuerSizeOf(id, -3);
}

int TCMS::GetOriginatorIssuer(int i, std::uint8_t* buffer) {
  Path id;
  if (int r = OriginatorPath(i, &id)) return r;
  return id.empty() ? -3 : IssuerOf(id, -3, buffer);
}

int TCMS::GetOriginatorSerial(int i, const std::uint8_t** value, int* length) {
  Path id;
  if (int r = OriginatorPath(i, &id)) return r;
  return id.empty() ? -3 : SerialOf(id, -3, value, length);
}

int TCMS::GetOriginatorSerialInt(int i, std::uint32_t* value) {
  Path id;
  if (int r = OriginatorPath(i, &id)) return r;
  return id.empty() ? -3 : SerialIntOf(id, -3, value);
}

// The key is an algorithm followed by a BIT STRING; algorithm receives the identifier's text and
// bits the value of the second child. Nothing is written before the shape of the key and its
// algorithm has been confirmed.
int TCMS::GetOriginatorPublicKey(int i, const char** algorithm, const std::uint8_t** bits, int* length) {
  Path id;
  if (int r = OriginatorPath(i, &id)) return r;
  if (id.empty()) return -3;
  const Node key = At(id);
  if (key.tag != 0xA1 || key.count != 2) return -3;
  Path alg = id;
  alg.push_back(0);
  const Node a = At(alg);
  if (a.tag != 0x30 || a.count < 1) return -3;
  alg.push_back(0);
  if (algorithm) *algorithm = OidText(alg);
  Path bits_path = id;
  bits_path.push_back(1);
  const Node b = At(bits_path);
  if (bits) *bits = b.value;
  if (length) *length = b.length;
  return 0;
}

int TCMS::GetEncryptedKeyCount(int i) {
  Path ri;
  if (int r = RecipientPath(i, &ri)) return r;
  const Node info = At(ri);
  if (info.count < 1) return 0;
  // The encrypted keys are taken as the last child, so the optional [1] element does not have to
  // be looked for.
  ri.push_back(info.count - 1);
  return At(ri).count;
}

// Finds entry k of recipient i and splits it into its two children, the recipient identifier at 0
// and the encrypted key at 1. Either output may be null when the caller needs only the other. An
// out-of-range k gives -3, which leaves -4 for an identifier of the wrong form.
int TCMS::RidPath(int i, int k, Path* rid, Path* key) {
  Path ri;
  if (int r = RecipientPath(i, &ri)) return r;
  const Node info = At(ri);
  if (info.count < 1) return -3;
  ri.push_back(info.count - 1);
  const Node keys = At(ri);
  if (k < 0 || k >= keys.count) return -3;
  ri.push_back(k);
  if (key) {
    *key = ri;
    key->push_back(1);
  }
  if (rid) {
    *rid = ri;
    rid->push_back(0);
  }
  return 0;
}

int TCMS::GetRecipientIdKind(int i, int k) {
  Path rid;
  if (int r = RidPath(i, k, &rid, nullptr)) return r;
  const int tag = At(rid).tag;
  return tag == 0x30 ? 0 : tag == 0xA0 ? 1 : -4;
}

int TCMS::GetRecipientKeyId(int i, int k, const std::uint8_t** value, int* length) {
  Path rid;
  if (int r = RidPath(i, k, &rid, nullptr)) return r;
  const Node n = At(rid);
  if (!n.ok || n.tag != 0xA0 || n.count < 1) return -4;
  // Under [0] the identifier is the first child, so the value comes from there and not from the
  // tagged node.
  rid.push_back(0);
  const Node id = At(rid);
  if (value) *value = id.value;
  if (length) *length = id.length;
  return 0;
}

int TCMS::GetRecipientIssuerSize(int i, int k) {
  Path rid;
  if (int r = RidPath(i, k, &rid, nullptr)) return r;
  return IssuerSizeOf(rid, -4);
}

int TCMS::GetRecipientIssuer(int i, int k, std::uint8_t* buffer) {
  Path rid;
  if (int r = RidPath(i, k, &rid, nullptr)) return r;
  return IssuerOf(rid, -4, buffer);
}

int TCMS::GetRecipientSerial(int i, int k, const std::uint8_t** value, int* length) {
  Path rid;
  if (int r = RidPath(i, k, &rid, nullptr)) return r;
  return SerialOf(rid, -4, value, length);
}

int TCMS::GetRecipientSerialInt(int i, int k, std::uint32_t* value) {
  Path rid;
  if (int r = RidPath(i, k, &rid, nullptr)) return r;
  return SerialIntOf(rid, -4, value);
}

int TCMS::GetEncryptedKey(int i, int k, const std::uint8_t** value, int* length) {
  Path key;
  if (int r = RidPath(i, k, nullptr, &key)) return r;
  const Node n = At(key);
  if (!n.ok) return -3;
  if (value) *value = n.value;
  if (length) *length = n.length;
  return 0;
}

// ------------------------------------------------------ AuthenticatedData

int TCMS::AuthAttributesPath(int which, Path* out) {
  if (!IsType(kCmsAuthenticatedData)) return -1;
  if (which != 0 && which != 1) return -3;
  const int count = ContentCount();
  if (which == 0) {
    const Node n = At(Content({content_index_ + 1}));
    // When no attributes are present the MAC directly follows the content, so content_index_ + 1
    // equals mac_index_ and the node just read is the MAC.
    if (content_index_ + 1 >= mac_index_ || !n.ok || n.tag != 0xA2 || n.count < 1) return -2;
    *out = Content({content_index_ + 1});
  } else {
    const Node n = At(Content({count - 1}));
    // Without a trailing set the last child is the MAC itself, and the comparison of positions
    // rules it out.
    if (count - 1 <= mac_index_ || !n.ok || n.tag != 0xA3 || n.count < 1) return -2;
    *out = Content({count - 1});
  }
  return 0;
}

bool TCMS::HasAuthAttributes(int which) {
  Path p;
  return AuthAttributesPath(which, &p) == 0;
}

int TCMS::GetAuthAttributesSize(int which) {
  Path p;
  if (int r = AuthAttributesPath(which, &p)) return r;
  return SizeAt(p);
}

int TCMS::GetAuthAttributes(int which, std::uint8_t* buffer) {
  Path p;
  if (int r = AuthAttributesPath(which, &p)) return r;
  const std::vector<std::uint8_t> der = EncodedAs(p, 0x31);
  if (buffer && !der.empty()) std::memcpy(buffer, der.data(), der.size());
  return 0;
}

int TCMS::GetMacInfo(const char** mac_oid, const char** digest_oid, const std::uint8_t** mac, int* length) {
  if (!IsType(kCmsAuthenticatedData) || recipients_index_ < 0 || mac_index_ < 0 || content_index_ < 0) return -1;
  // The MAC algorithm directly follows the recipients and is mandatory, so its position needs no
  // test.
  if (mac_oid) *mac_oid = OidText(Content({recipients_index_ + 1, 0}));
  const Node digest = At(Content({recipients_index_ + 2}));
  // The optional digest algorithm must lie before the content: with recipients at 1 and no digest
  // algorithm, child 3 is the content itself. In that case digest_oid is set to an empty string.
  const bool has_digest = digest.ok && digest.tag == 0xA1 && recipients_index_ + 2 < content_index_;
  if (digest_oid) *digest_oid = has_digest ? OidText(Content({recipients_index_ + 2, 0})) : "";
  const Node m = At(Content({mac_index_}));
  if (mac) *mac = m.tag == 0x04 ? m.value : nullptr;
  if (length) *length = m.tag == 0x04 ? m.length : 0;
  return 0;
}

// -------------------------------------------------- certificates and CRLs

// The element that holds items of `kind`: 0 found (path set), -3 absent,
// -4 another type or an originatorInfo not holding 1 or 2 children.
int TCMS::CertificateHolder(int kind, Path* out) {
  const int count = ContentCount();
  if (IsType(kCmsSignedData)) {
    if (kind == 0) {
      if (count < 5 || At(Content({3})).tag != 0xA0) return -3;
      *out = Content({3});
    } else {
      // CRLs stand directly before the signer infos, so they are at 3 of five children and at 4 of
      // six. Counting from the end covers both, whether or not certificates are present.
      if (count < 5 || At(Content({count - 2})).tag != 0xA1) return -3;
      *out = Content({count - 2});
    }
    return 0;
  }
  if (!IsType(kCmsEnvelopedData) && !IsType(kCmsAuthenticatedData)) return -4;
  const Node info = At(Content({1}));
  // Child 1 is an originatorInfo only when loading placed the recipients at 2 behind it, so the
  // stored index has to agree with the tag.
  if (!info.ok || info.tag != 0xA0 || recipients_index_ != 2) return -3;
  if (info.count < 1 || info.count > 2) return -4;
  // An originatorInfo with one child may hold either kind at position 0, so the children are
  // searched by tag.
  for (int c = 0; c < info.count; ++c) {
    if (At(Content({1, c})).tag == (kind == 0 ? 0xA0 : 0xA1)) {
      *out = Content({1, c});
      return 0;
    }
  }
  return -3;
}

bool TCMS::HasCertificates(int kind) {
  Path p;
  if (!loaded_ || (kind != 0 && kind != 1) || CertificateHolder(kind, &p) != 0) return false;
  return At(p).count > 0;
}

// Absent certificates or CRLs give the -3 of CertificateHolder and not a count of 0;
// HasCertificates answers the plain yes or no.
int TCMS::GetCertificateCount(int kind) {
  if (!loaded_) return -1;
  if (kind != 0 && kind != 1) return -2;
  Path p;
  if (int r = CertificateHolder(kind, &p)) return r;
  return At(p).count;
}

int TCMS::CertificateItem(int kind, int j, Path* out) {
  if (!loaded_) return -1;
  if (kind != 0 && kind != 1) return -2;
  Path p;
  // -4 means an index out of range in this method, so the holder's own -4 is passed on as -5 to
  // keep the two apart.
  if (int r = CertificateHolder(kind, &p)) return r == -4 ? -5 : r;
  if (j < 0 || j >= At(p).count) return -4;
  p.push_back(j);
  *out = p;
  return 0;
}

int TCMS::GetCertificateSize(int kind, int j) {
  Path p;
  if (int r = CertificateItem(kind, j, &p)) return r;
  return SizeAt(p);
}

// Encodes the item with its own tag, unlike the attribute getters. The buffer must hold the octets
// that GetCertificateSize returns for the same kind and index.
int TCMS::GetCertificate(int kind, int j, std::uint8_t* buffer) {
  Path p;
  if (int r = CertificateItem(kind, j, &p)) return r;
  return asn1_encode_at(*this, buffer, p) == 0 ? 0 : -4;
}

}  // namespace quenby

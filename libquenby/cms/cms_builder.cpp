// TCMS, building half: skeletons of the six content types, the fillers,
// pruning of placeholders that stayed empty, and encoding.
//
// Fillers check everything they can before they change the tree, so a
// failed call leaves the message as it was.
#include <cstring>
#include <vector>

#include "x509/certificate.h"
#include "cms/cms.h"
#include "x509/crl.h"
#include "x509/extensions.h"
#include "x509/pkcs_attributes.h"

namespace quenby {

namespace {

// AddIdentifier uses -9 as well, for extensions it cannot use. The fillers turn its results into
// codes of their own, so a -9 coming from a filler means a bad OID text.
constexpr int kBadOid = -9;

// A trial encoding into a scratch buffer. The fillers run it up front because the tree takes OIDs
// as dotted text, and a text that fails to encode later would leave a half-filled node.
bool oid_ok(const char* oid) {
  std::uint8_t contents[kAsn1OidMaxOctets];
  return oid && asn1_oid_from_text(oid, contents) > 0;
}

// Null counts as a failure here, so callers for which null means "none" test the pointer before
// calling.
bool attributes_ok(const std::uint8_t* der, int length) {
  if (!der || length < 1) return false;
  TPkcsAttributes attrs;
  return attrs.Parse(der, length) == 0;
}

// The size of the element at the start of `der` (0 when it does not fit).
int element_size(const std::uint8_t* der, int length) {
  int tag = 0, len = 0;
  const int h = asn1_read_header(der, &tag, &len, der + length);
  // The sum is taken in 64 bits because a length field close to the int limit would wrap in 32.
  // With a 2-octet header and len 3 the result is 5; if `length` is 8, the 3 octets behind the
  // element are simply not counted.
  if (!h || static_cast<std::int64_t>(h) + len > length) return 0;
  return h + len;
}

// The serialNumber element of a certificate exactly as stored: going
// through the native form would turn a 4-octet negative serial around.
std::vector<std::uint8_t> certificate_serial(const std::uint8_t* der, int length) {
  TASN1 t(0x30);
  if (asn1_parse(&t, der, length, ASN1_PATH_END) != 0) return {};
  int tag = 0;
  if (asn1_get(&t, &tag, nullptr, nullptr, nullptr, 0, 0, ASN1_PATH_END) != 0) return {};
  // The first child of the to-be-signed part is either the [0] version or, in a version 1
  // certificate that omits it, the serial itself. So the serial sits at index 1 or 0.
  const int pos = tag == 0xA0 ? 1 : 0;
  return t.Encoded(std::vector<int>{0, pos});
}

}  // namespace

void TCMS::DeleteAt(const Path& path) { asn1_delete_at(*this, path); }

// Removes the children but keeps the node with its tag and position, so the stored indexes of its
// siblings stay right. It deletes from the last child down, because removing a child shifts those
// behind it.
void TCMS::EmptyNode(const Path& path) {
  const Node n = At(path);
  for (int k = n.count - 1; k >= 0; --k) {
    Path child = path;
    child.push_back(k);
    asn1_delete_at(*this, child);
  }
}

// Appends SEQUENCE { oid, NULL } to the node at `parent`.
int TCMS::AddAlgorithm(const Path& parent, const char* oid) {
  // The child count before the append is the index the new child will get. The same step is used
  // throughout this file to address a node just added.
  const int pos = At(parent).count;
  if (asn1_add_at(*this, 0x30, 0, nullptr, parent) != 0) return -1;
  Path seq = parent;
  seq.push_back(pos);
  // The length passed is that of the dotted text, not of the encoded octets; the tree does the
  // encoding.
  if (asn1_add_at(*this, 0x06, static_cast<int>(std::strlen(oid)), oid, seq) != 0) return -1;
  return asn1_add_at(*this, 0x05, 0, nullptr, seq) == 0 ? 0 : -1;
}

int TCMS::AddVersion(std::uint32_t value) {
  // The empty path stands for the cursor node, so the caller must move the cursor to the parent
  // first. The value goes in as a native 32-bit integer, hence length 4.
  asn1_add_at(*this, 0x02, 4, &value, {});
  return 0;
}

// Appends one identifier to the cursor node: kind 0 a SEQUENCE of issuer and serial, kinds 1 and 3
// a [0] with the key identifier octets, kind 2 a [1] with algorithm and public key. The failures
// it reports leave no new child behind, since it checks before adding or removes what it added.
// Callers still have to remove the parent they made for it.
int TCMS::AddIdentifier(int kind, const std::uint8_t* data, int length) {
  TCertificate cert;
  // For kind 3 the data is the bare key identifier, which would not parse as a certificate.
  if (kind != 3) {
    if (!data || length < 1 || cert.Parse(data, length) != 0) return -2;
  }
  switch (kind) {
    case 0: {
      const int issuer_size = cert.GetIssuerSize();
      if (issuer_size <= 0) return -3;
      std::vector<std::uint8_t> issuer(static_cast<size_t>(issuer_size));
      if (cert.GetIssuer(issuer.data()) != 0) return -4;
      const std::uint8_t* serial_value = nullptr;
      int serial_length = 0;
      // This call serves as a check that the serial is readable. The octets that go into the
      // message come from certificate_serial, which keeps the stored encoding.
      if (cert.GetSerialNumber(&serial_value, &serial_length) != 0) return -5;
      const std::vector<std::uint8_t> serial = certificate_serial(data, length);
      if (serial.empty()) return -5;
      const int pos = At({}).count;
      asn1_add_at(*this, 0x30, 0, nullptr, {});
      const Path seq{pos};
      // The order is fixed: issuer first, then serial. If either cannot be attached, the
      // half-built SEQUENCE is taken out again.
      if (asn1_attach_der_at(*this, issuer.data(), issuer_size, seq) != 0 ||
          asn1_attach_der_at(*this, serial.data(), static_cast<int>(serial.size()), seq) != 0) {
        asn1_delete_at(*this, seq);
        return -4;
      }
      return 0;
    }
    case 1: {
      const int ext_size = cert.GetExtensionsSize();
      if (ext_size <= 0) return -6;
      std::vector<std::uint8_t> ext_der(static_cast<size_t>(ext_size));
      if (cert.GetExtensions(ext_der.data()) != 0) return -7;
      TExtensions ext;
      if (ext.Parse(ext_der.data(), ext_size) != 0) return -9;
      // A certificate without the extension gets -12, apart from the -9 for extensions that are
      // present but unusable, so a direct caller can tell the two cases apart.
      if (!ext.HasExtension(kOidSubjectKeyId)) return -12;
      const int id_size = ext.GetSubjectKeyIdSize();
      if (id_size < 1) return -9;
      std::vector<std::uint8_t> id(static_cast<size_t>(id_size));
      if (ext.GetSubjectKeyId(id.data()) < 0) return -11;
      // Tag 0x80 is a primitive [0] IMPLICIT: it replaces the OCTET STRING tag, so the identifier
      // octets follow directly with no inner header.
      asn1_add_at(*this, 0x80, id_size, id.data(), {});
      return 0;
    }
    case 2: {
      const char* algorithm = nullptr;
      const std::uint8_t* bits = nullptr;
      int bits_length = 0;
      // The algorithm OID is tested here because AddAlgorithm below runs after the [1] node is
      // already in the tree.
      if (cert.GetPublicKey(&algorithm, &bits, &bits_length) != 0 || !oid_ok(algorithm)) return -13;
      const int pos = At({}).count;
      asn1_add_at(*this, 0xA1, 0, nullptr, {});
      const Path key{pos};
      AddAlgorithm(key, algorithm);
      asn1_add_at(*this, 0x03, bits_length, bits, key);
      return 0;
    }
    case 3:
      if (!data || length < 1) return -14;
      asn1_add_at(*this, 0x80, length, data, {});
      return 0;
    // Adds nothing and still returns 0, so callers must limit the kind themselves. The fillers do:
    // AddSigner takes 0, 1 and 3, AddRecipientInfo 0 to 3, AddRecipientEncryptedKey 0 and 1.
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- skeleton

int TCMS::Create(int type) {
  if (loaded_) Reset();
  if (type < 0 || type > 5) return -2;
  Home();
  const char* oid = cms_content_type_oid(type);
  asn1_add_at(*this, 0x06, static_cast<int>(std::strlen(oid)), oid, {});
  asn1_add_at(*this, 0xA0, 0, nullptr, {});
  // Plain data has no SEQUENCE of its own: the OCTET STRING goes straight under the [0] wrapper,
  // and SetContent puts it there.
  if (type != kCmsData) {
    asn1_add_at(*this, 0x30, 0, nullptr, Path{1});
    // From here until Home, paths count from the content SEQUENCE. Path{1} was the [0] wrapper of
    // the ContentInfo above; in the cases below it is the second child of the content, the
    // originator information.
    asn1_goto_at(*this, 0, Content());
    auto add = [this](int tag) { asn1_add_at(*this, tag, 0, nullptr, {}); };
    switch (type) {
      case kCmsSignedData:
        AddVersion(3);
        add(0x31);
        add(0x30);
        add(0xA0);
        add(0xA1);
        add(0x31);
        // Children are now 0 version, 1 digest algorithms, 2 encapsulated content, 3 certificates,
        // 4 CRLs, 5 signers.
        content_index_ = 2;
        break;
      case kCmsEnvelopedData:
        AddVersion(2);
        add(0xA0);
        // The two inner placeholders are for certificates [0] and CRLs [1]. AddCertificate fills
        // them, and Finish drops the outer node too if both stay empty.
        asn1_add_at(*this, 0xA0, 0, nullptr, Path{1});
        asn1_add_at(*this, 0xA1, 0, nullptr, Path{1});
        add(0x31);
        add(0x30);
        recipients_index_ = 2;
        content_index_ = 3;
        break;
      case kCmsDigestedData:
        AddVersion(2);
        add(0x30);
        add(0x30);
        // The digest has no placeholder here; SetDigestedContent appends it as child 3.
        content_index_ = 2;
        break;
      case kCmsEncryptedData:
        AddVersion(2);
        add(0x30);
        content_index_ = 1;
        break;
      default:  // AuthenticatedData
        AddVersion(0);
        add(0xA0);
        asn1_add_at(*this, 0xA0, 0, nullptr, Path{1});
        asn1_add_at(*this, 0xA1, 0, nullptr, Path{1});
        add(0x31);
        add(0x30);
        add(0xA1);
        add(0x30);
        add(0xA2);
        // A NULL holds the place of the MAC at index 7 until SetMac writes an OCTET STRING over
        // it. Unauthenticated attributes would follow at index 8 and get no placeholder.
        add(0x05);
        recipients_index_ = 2;
        content_index_ = 5;
        mac_index_ = 7;
        break;
    }
    // The fillers build their paths from the root, so the cursor must be back there.
    Home();
  } else {
    content_index_ = 0;
  }
  type_ = type;
  loaded_ = true;
  return 0;
}

// ----------------------------------------------------------------- content

int TCMS::SetContent(const char* content_type, const std::uint8_t* content, int length) {
  if (!loaded_ || type_ < 0) return -1;
  Home();
  if (type_ == kCmsData) {
    if (!content || length < 1) return -3;
    // Emptying the wrapper first lets a second call replace the content instead of adding another
    // OCTET STRING. The content type argument is not used for plain data.
    EmptyNode({1});
    asn1_add_at(*this, 0x04, length, content, Path{1});
    return 0;
  }
  if (type_ != kCmsSignedData && type_ != kCmsDigestedData && type_ != kCmsAuthenticatedData) return -2;
  if (!oid_ok(content_type)) return kBadOid;
  const Path eci = Content({content_index_});
  EmptyNode(eci);
  asn1_add_at(*this, 0x06, static_cast<int>(std::strlen(content_type)), content_type, eci);
  // Without content the node holds just the OID, which is the detached form. With content, an
  // explicit [0] wrapper goes in as child 1 behind the OID and the OCTET STRING goes inside it.
  if (content && length > 0) {
    asn1_add_at(*this, 0xA0, 0, nullptr, eci);
    Path wrapper = eci;
    wrapper.push_back(1);
    asn1_add_at(*this, 0x04, length, content, wrapper);
  }
  return 0;
}

int TCMS::SetEncryptedContentInfo(const char* content_type, const char* encryption_oid,
                                  const std::uint8_t* encrypted, int length) {
  if (!loaded_ || type_ < 0) return -1;
  if (type_ != kCmsEnvelopedData && type_ != kCmsEncryptedData) return -2;
  if (!oid_ok(content_type) || !oid_ok(encryption_oid)) return kBadOid;
  Home();
  const Path eci = Content({content_index_});
  EmptyNode(eci);
  asn1_add_at(*this, 0x06, static_cast<int>(std::strlen(content_type)), content_type, eci);
  AddAlgorithm(eci, encryption_oid);
  // The encrypted octets sit directly in a primitive [0], unlike the wrapped OCTET STRING that
  // SetContent writes. Null or empty input leaves the field out.
  if (encrypted && length > 0) asn1_add_at(*this, 0x80, length, encrypted, eci);
  return 0;
}

int TCMS::SetDigestedContent(const char* digest_oid, const std::uint8_t* digest, int length) {
  if (!loaded_ || type_ < 0) return -1;
  if (type_ != kCmsDigestedData) return -2;
  if (!oid_ok(digest_oid)) return kBadOid;
  Home();
  const Path alg = Content({1});
  // Child 1 is itself the AlgorithmIdentifier, so it is refilled in place; AddAlgorithm would nest
  // a second SEQUENCE inside it.
  EmptyNode(alg);
  asn1_add_at(*this, 0x06, static_cast<int>(std::strlen(digest_oid)), digest_oid, alg);
  asn1_add_at(*this, 0x05, 0, nullptr, alg);
  // A fourth child is the digest of an earlier call. It goes first, so the new one lands at index
  // 3 again.
  if (ContentCount() >= 4) DeleteAt(Content({3}));
  asn1_add_at(*this, 0x04, digest && length > 0 ? length : 0, digest && length > 0 ? digest : nullptr, Content());
  return 0;
}

// ----------------------------------------------------------------- signers

int TCMS::AddSigner(int kind, const std::uint8_t* id, int id_length, const char* digest_oid,
                    const std::uint8_t* signed_attrs, int signed_attrs_length, const char* signature_oid,
                    const std::uint8_t* signature, int signature_length, const std::uint8_t* unsigned_attrs,
                    int unsigned_attrs_length) {
  if (!IsType(kCmsSignedData)) return -1;
  if (kind != 0 && kind != 1 && kind != 3) return -2;
  if (!oid_ok(digest_oid) || !oid_ok(signature_oid)) return kBadOid;
  Home();
  // The signers are the last child whether or not the certificate and CRL placeholders are
  // present: index 5 of six children in a fresh skeleton, index 3 of four when both are gone.
  const Path set = Content({ContentCount() - 1});
  const int index = At(set).count;
  asn1_add_at(*this, 0x30, 0, nullptr, set);
  Path info = set;
  info.push_back(index);
  // With the cursor on the new SignerInfo, the empty paths below append to it in the order the
  // structure demands.
  asn1_goto_at(*this, 0, info);
  // CMS ties the SignerInfo version to the identifier: 1 for issuer and serial, 3 for a subject
  // key identifier.
  AddVersion(kind == 0 ? 1 : 3);
  // The identifier is tried before the attributes, so a signer that fails
  // both reports its identifier; every failure removes the new SignerInfo.
  int failed = AddIdentifier(kind, id, id_length) != 0 ? -3 : 0;
  if (!failed && signed_attrs && !attributes_ok(signed_attrs, signed_attrs_length)) failed = -4;
  if (!failed && unsigned_attrs && !attributes_ok(unsigned_attrs, unsigned_attrs_length)) failed = -5;
  if (failed) {
    // `info` counts from the root, so the cursor must go home before the delete.
    Home();
    DeleteAt(info);
    return failed;
  }
  AddAlgorithm({}, digest_oid);
  if (signed_attrs) {
    // The attributes arrive as a SET and the field is [0] IMPLICIT, so they are attached unchanged
    // and then retagged. The position is 3 here, after version, identifier and digest algorithm.
    // element_size leaves out octets that follow the SET.
    const int pos = At({}).count;
    asn1_attach_der_at(*this, signed_attrs, element_size(signed_attrs, signed_attrs_length), {});
    asn1_set_tag_at(*this, 0xA0, Path{pos});
  }
  AddAlgorithm({}, signature_oid);
  // A missing signature becomes an empty OCTET STRING, which keeps the field in its place.
  asn1_add_at(*this, 0x04, signature && signature_length > 0 ? signature_length : 0,
              signature && signature_length > 0 ? signature : nullptr, {});
  if (unsigned_attrs) {
    // The position is 5 without signed attributes and 6 with them, so it is counted rather than
    // fixed.
    const int pos = At({}).count;
    asn1_attach_der_at(*this, unsigned_attrs, element_size(unsigned_attrs, unsigned_attrs_length), {});
    asn1_set_tag_at(*this, 0xA1, Path{pos});
  }
  Home();
  // The message-level set lists a digest algorithm once, however many signers use it: two signers
  // with the same digest OID leave one entry.
  const Node algs = At(Content({1}));
  for (int k = 0; k < algs.count; ++k)
    if (std::strcmp(OidText(Content({1, k, 0})), digest_oid) == 0) return 0;
  AddAlgorithm(Content({1}), digest_oid);
  return 0;
}

// -------------------------------------------------------------- recipients

int TCMS::AddRecipientInfo(int kind, const std::uint8_t* id, int id_length, const char* key_encryption_oid) {
  if (!loaded_ || type_ < 0) return -1;
  if (type_ != kCmsEnvelopedData && type_ != kCmsAuthenticatedData) return -2;
  if (kind < 0 || kind > 3) return -3;
  if (!oid_ok(key_encryption_oid)) return kBadOid;
  Home();
  // The set is found through recipients_index_, which Finish lowers from 2 to 1 when it removes
  // the originator information.
  const Path set = Content({recipients_index_});
  const int index = At(set).count;
  asn1_add_at(*this, 0x30, 0, nullptr, set);
  Path info = set;
  info.push_back(index);
  asn1_goto_at(*this, 0, info);
  AddVersion(3);
  asn1_add_at(*this, 0xA0, 0, nullptr, {});
  Path originator = info;
  originator.push_back(1);
  // The identifier has to land inside the [0] originator wrapper, so the cursor moves there and
  // not to the RecipientInfo.
  asn1_goto_at(*this, 0, originator);
  const int r = AddIdentifier(kind, id, id_length);
  Home();
  if (r != 0) {
    DeleteAt(info);
    return -4;
  }
  // An empty slot for the optional [1] ukm. Finish removes it if it is still empty, which turns
  // the five children into four.
  asn1_add_at(*this, 0xA1, 0, nullptr, info);
  AddAlgorithm(info, key_encryption_oid);
  // The list of encrypted keys starts empty and must stay the last child, because
  // AddRecipientEncryptedKey looks for it there.
  asn1_add_at(*this, 0x30, 0, nullptr, info);
  return 0;
}

int TCMS::AddRecipientEncryptedKey(int kind, const std::uint8_t* certificate, int certificate_length,
                                   const std::uint8_t* encrypted_key, int encrypted_key_length) {
  if (!loaded_ || type_ < 0) return -1;
  if (type_ != kCmsEnvelopedData && type_ != kCmsAuthenticatedData) return -2;
  if (kind != 0 && kind != 1) return -3;
  Home();
  const Path set = Content({recipients_index_});
  const Node s = At(set);
  if (!s.ok || s.count < 1) return -4;
  Path info = set;
  // Keys go to the RecipientInfo added last, so the keys of one recipient group must be added
  // before the next AddRecipientInfo call.
  info.push_back(s.count - 1);
  const Node ri = At(info);
  // Five children while the ukm is present, four without it. The key list is the last one in both
  // layouts.
  if (ri.count != 4 && ri.count != 5) return -4;
  Path keys = info;
  keys.push_back(ri.count - 1);
  const int index = At(keys).count;
  if (asn1_add_at(*this, 0x30, 0, nullptr, keys) != 0) return -4;
  Path entry = keys;
  entry.push_back(index);
  int r;
  if (kind == 0) {
    asn1_goto_at(*this, 0, entry);
    r = AddIdentifier(0, certificate, certificate_length);
  } else {
    // A key identifier needs an explicit [0] wrapper around the [0] that AddIdentifier writes; an
    // issuer and serial goes into the entry directly.
    asn1_add_at(*this, 0xA0, 0, nullptr, entry);
    Path wrapper = entry;
    wrapper.push_back(0);
    asn1_goto_at(*this, 0, wrapper);
    r = AddIdentifier(1, certificate, certificate_length);
  }
  Home();
  if (r != 0) {
    DeleteAt(entry);
    return -5;
  }
  const bool has_key = encrypted_key && encrypted_key_length > 0;
  asn1_add_at(*this, 0x04, has_key ? encrypted_key_length : 0, has_key ? encrypted_key : nullptr, entry);
  return 0;
}

// -------------------------------------------------------------- attributes

int TCMS::SetUnprotectedAttributes(const std::uint8_t* attrs, int length) {
  if (!loaded_ || type_ < 0) return -1;
  if (type_ != kCmsEnvelopedData && type_ != kCmsEncryptedData) return -2;
  if (!attributes_ok(attrs, length)) return -3;
  Home();
  int count = ContentCount();
  // Drops the attributes of an earlier call. In a fresh EnvelopedData the count is 4 and the last
  // index 3 equals content_index_, so nothing is removed and the new node becomes child 4. On a
  // second call child 4 carries 0xA1, is deleted, and the count falls back to 4 for the retagging
  // below.
  if (count - 1 > content_index_ && At(Content({count - 1})).tag == 0xA1) DeleteAt(Content({--count}));
  asn1_attach_der_at(*this, attrs, element_size(attrs, length), Content());
  asn1_set_tag_at(*this, 0xA1, Content({count}));
  return 0;
}

int TCMS::SetMac(const char* mac_oid, const char* digest_oid, const std::uint8_t* mac, int mac_length,
                 const std::uint8_t* auth_attrs, int auth_attrs_length, const std::uint8_t* unauth_attrs,
                 int unauth_attrs_length) {
  if (!IsType(kCmsAuthenticatedData) || mac_index_ < 0 || recipients_index_ < 0) return -1;
  // Both null and an empty text mean that no digest algorithm is given.
  const bool with_digest = digest_oid && *digest_oid;
  if (!oid_ok(mac_oid) || (with_digest && !oid_ok(digest_oid))) return kBadOid;
  if ((!mac && mac_length != 0) || mac_length < 0) return -2;
  Home();
  if (auth_attrs) {
    // The slot for authenticated attributes lies just before the MAC. Once Finish has pruned it,
    // that neighbour is the encapsulated content, and the tag test keeps it from being
    // overwritten.
    if (At(Content({mac_index_ - 1})).tag != 0xA2 || !attributes_ok(auth_attrs, auth_attrs_length)) return -3;
  }
  if (unauth_attrs && !attributes_ok(unauth_attrs, unauth_attrs_length)) return -4;

  // The MAC is encoded in a separate tree and then parsed over its slot, so the element keeps its
  // index and its neighbours do not move.
  TASN1 scratch(0x30);
  if (asn1_add_at(scratch, 0x04, mac_length, mac, {}) != 0) return -2;
  const std::vector<std::uint8_t> mac_der = scratch.Encoded(std::vector<int>{0});
  if (mac_der.empty()) return -2;
  asn1_parse_at(*this, mac_der.data(), static_cast<int>(mac_der.size()), Content({mac_index_}));

  // The MAC algorithm directly follows the recipients, so its index is derived from theirs and
  // follows them when Finish shifts them.
  const Path mac_alg = Content({recipients_index_ + 1});
  EmptyNode(mac_alg);
  asn1_add_at(*this, 0x06, static_cast<int>(std::strlen(mac_oid)), mac_oid, mac_alg);
  asn1_add_at(*this, 0x05, 0, nullptr, mac_alg);

  const Path digest = Content({recipients_index_ + 2});
  // The digest slot exists only between the MAC algorithm and the content. In a fresh skeleton 2 +
  // 2 = 4 is below content index 5; after pruning, that position is the content itself and the
  // test fails.
  if (with_digest && recipients_index_ + 2 < content_index_ && At(digest).tag == 0xA1) {
    EmptyNode(digest);
    asn1_add_at(*this, 0x06, static_cast<int>(std::strlen(digest_oid)), digest_oid, digest);
    asn1_add_at(*this, 0x05, 0, nullptr, digest);
  }
  if (auth_attrs) {
    const Path place = Content({mac_index_ - 1});
    asn1_parse_at(*this, auth_attrs, element_size(auth_attrs, auth_attrs_length), place);
    // Parsing brings in the SET tag of the input, so the context tag has to be set again
    // afterwards.
    asn1_set_tag_at(*this, 0xA2, place);
  }
  if (unauth_attrs) {
    const Path place = Content({mac_index_ + 1});
    const int size = element_size(unauth_attrs, unauth_attrs_length);
    // A child behind the MAC is the result of an earlier call and is overwritten; otherwise the
    // SET is appended. Either way it ends up at `place`.
    if (mac_index_ + 1 < ContentCount()) {
      asn1_parse_at(*this, unauth_attrs, size, place);
    } else {
      asn1_attach_der_at(*this, unauth_attrs, size, Content());
    }
    asn1_set_tag_at(*this, 0xA3, place);
  }
  return 0;
}

// ---------------------------------------------------- certificates and CRLs

int TCMS::AddCertificate(int kind, const std::uint8_t* der, int length) {
  if (!loaded_ || type_ < 0) return -1;
  if (kind != 0 && kind != 1) return -3;
  if (!der || length < 1) return -4;
  if (kind == 0) {
    TCertificate cert;
    if (cert.Parse(der, length) != 0) return -4;
  } else {
    TCrl crl;
    if (crl.LoadDer(der, length) != 0) return -4;
  }
  Home();
  const int count = ContentCount();
  Path holder;
  if (type_ == kCmsSignedData) {
    // CRLs are the child before the signers: index 4 of six. If Finish has removed the CRL slot
    // but kept the certificates, count - 2 is 3 and carries 0xA0, so the tag test gives -5.
    const int pos = kind == 0 ? 3 : count - 2;
    if (pos < 3 || At(Content({pos})).tag != (kind == 0 ? 0xA0 : 0xA1)) return -5;
    holder = Content({pos});
  } else if (type_ == kCmsEnvelopedData || type_ == kCmsAuthenticatedData) {
    const Node info = At(Content({1}));
    // Once Finish has dropped the originator information, child 1 is the recipient set with tag
    // 0x31, and the call ends here.
    if (!info.ok || info.tag != 0xA0) return -5;
    const int want = kind == 0 ? 0xA0 : 0xA1;
    int found = -1;
    // Searched by tag and not by index, since Finish may have removed one of the two slots.
    for (int c = 0; c < info.count && found < 0; ++c)
      if (At(Content({1, c})).tag == want) found = c;
    if (found < 0) {
      // Certificates must come before CRLs, so a missing certificate node is inserted at the front
      // when something is already there.
      if (kind == 0 && info.count > 0) {
        asn1_insert_at(*this, 0xA0, 0, nullptr, Content({1, 0}));
        found = 0;
      } else {
        asn1_add_at(*this, want, 0, nullptr, Content({1}));
        found = info.count;
      }
    }
    holder = Content({1, found});
  } else {
    return -6;
  }
  return asn1_attach_der_at(*this, der, length, holder) == 0 ? 0 : -2;
}

// ---------------------------------------------------------------- finishing

int TCMS::Finish() {
  if (!loaded_) return -1;
  Home();
  auto empty_with = [this](const Path& p, int tag) {
    const Node n = At(p);
    return n.ok && n.tag == tag && n.count == 0 && n.length == 0;
  };
  if (type_ == kCmsSignedData) {
    // Four children are mandatory: version, digest algorithms, content and signers. More than four
    // means an optional slot is still there.
    if (ContentCount() > 4 && empty_with(Content({3}), 0xA0)) DeleteAt(Content({3}));
    // Counted again, because the deletion above may have moved the CRL slot.
    const int count = ContentCount();
    if (count > 4 && empty_with(Content({count - 2}), 0xA1)) DeleteAt(Content({count - 2}));
  } else if (type_ == kCmsEnvelopedData || type_ == kCmsAuthenticatedData) {
    const Node info = At(Content({1}));
    if (info.ok && info.tag == 0xA0 && recipients_index_ == 2) {
      for (int c = info.count - 1; c >= 0; --c) {
        const Node child = At(Content({1, c}));
        if (child.count == 0 && child.length == 0) DeleteAt(Content({1, c}));
      }
      if (At(Content({1})).count == 0) {
        DeleteAt(Content({1}));
        // The content, the recipients and the MAC lie behind the removed node, so their indexes
        // drop by one. For a bare AuthenticatedData, recipients, content and MAC go from 2, 5, 7
        // to 1, 4, 6 here, to 1, 3, 5 without the digest slot, and to 1, 3, 4 without the
        // authenticated attributes.
        --content_index_;
        --recipients_index_;
        if (type_ == kCmsAuthenticatedData) --mac_index_;
      }
    }
    if (type_ == kCmsAuthenticatedData) {
      if (recipients_index_ + 2 < content_index_ && empty_with(Content({recipients_index_ + 2}), 0xA1)) {
        DeleteAt(Content({recipients_index_ + 2}));
        --content_index_;
        --mac_index_;
      }
      if (mac_index_ - 1 > content_index_ && empty_with(Content({mac_index_ - 1}), 0xA2)) {
        DeleteAt(Content({mac_index_ - 1}));
        --mac_index_;
      }
    }
    const Node set = At(Content({recipients_index_}));
    for (int i = 0; set.tag == 0x31 && i < set.count; ++i) {
      // Child 2 is the ukm or, where that is absent, the key encryption algorithm; the tag test
      // tells them apart. Deleting inside a recipient does not change the number of recipients, so
      // the count read before the loop holds.
      const Path ukm = Content({recipients_index_, i, 2});
      if (empty_with(ukm, 0xA1)) DeleteAt(ukm);
    }
  }
  return SizeAt({});
}

// Writes the whole tree from the root and prunes nothing itself. Call Finish first, provide a
// buffer of the size it returns, and change nothing in between.
int TCMS::Encode(std::uint8_t* buffer) {
  Home();
  asn1_encode_at(*this, buffer, {});
  return 0;
}

}  // namespace quenby

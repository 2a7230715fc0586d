/*
 * Loads, searches, edits and builds certificate revocation lists held as an ASN.1 element tree.
 * Load checks the DER, builds the tree and lets CheckStructure locate the optional fields; by load
 * type the entries are then indexed in a key set, a record set or a plain record array, which Find
 * tries in that order before walking the tree. Getters and setters build their paths from
 * version_absent_, next_update_pos_, list_pos_ and extensions_pos_, so adding or dropping a TBS
 * field must update these. Under the detached types the records point into one OCTET STRING, and
 * entry edits are refused.
 */
#include "x509/crl.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>

#include "x509/extensions.h"
#include "x509/rd_name.h"

namespace quenby {

// The element tree hands out small INTEGERs as its native 32-bit value; the
// serial index and the records keep that form, little-endian.
static_assert(std::endian::native == std::endian::little, "serials travel as little-endian native integers");

namespace {

// --- Names and extensions, checked by their own readers ------------------

int crl_check_name(const std::uint8_t* der, int length) {
  // Missing input gets code 4 here without the parser being asked; other codes are the Name
  // parser's own and travel unchanged up to the caller of Load.
  if (!der || length <= 0) return 4;
  TRDName name;
  return name.Parse(der, static_cast<std::size_t>(length));
}

// The DER of a Name: from its text (a parser or attribute code on failure)
// or, with text null, of the Name read from `der` (its Parse code).
int crl_name_der(const char* text, const std::uint8_t* der, int length, std::vector<std::uint8_t>* out) {
  TRDName name;
  const int r = text ? name.FromText(text) : (der && length > 0 ? name.Parse(der, static_cast<std::size_t>(length)) : 4);
  if (r != 0) return r;
  *out = name.Encoded();
  // An empty encoding counts as a failure, so the setters never pass an empty buffer to ReplaceAt.
  return out->empty() ? 4 : 0;
}

// 0 or the code of the extension reader.
int crl_check_extensions(const std::uint8_t* der, int length) {
  if (!der || length <= 0) return -1;
  TExtensions extensions;
  return extensions.Parse(der, length);
}

using Path = std::initializer_list<int>;

// The span refers to the initializer list's temporary array, which lives only until the end of the
// full expression. Use it directly as an argument; a path needed more than once has to be a named
// array, as in AddRevoked.
std::span<const int> sp(Path p) { return {p.begin(), p.size()}; }

bool is_time(int tag) { return tag == 0x17 || tag == 0x18; }

// One looked-up element. The value is the tree's own pointer, not a copy, so it must not be used
// after the element is replaced or deleted.
struct Elem {
  int tag = 0;
  int count = 0;
  int length = 0;
  const std::uint8_t* value = nullptr;
  bool ok = false;
};

// The fields start at zero and ok is set only when the lookup returns 0, so callers can go on to
// test the tag or count of an element that may not exist.
Elem get(TASN1& t, std::span<const int> path) {
  Elem e;
  e.ok = asn1_get_at(t, &e.tag, &e.count, &e.length, &e.value, path) == 0;
  return e;
}

Elem get(TASN1& t, Path path) { return get(t, sp(path)); }

// Whether an INTEGER's contents travel as the native 4-byte integer (the
// element tree's rule).
bool native_serial(const std::uint8_t* contents, int length) {
  // Contents 05 and 00 80 qualify, as does 00 FF FF FF FF, whose five octets hold a 32-bit value
  // behind a sign octet. A lone 80 is negative and does not; it stays as octets.
  return length > 0 && ((length <= 4 && contents[0] < 0x80) || (length == 5 && contents[0] == 0));
}

// A time text widened to a four-digit year into kCrlTimeTextSize bytes.
// With `strict` only 13 and 15 characters are usable; texts longer than 15
// never fit the buffer and are unusable either way.
bool widen_time(const std::uint8_t* text, int length, char* out, bool strict) {
  // Terminated first, so every refusal leaves an empty string in the caller's buffer instead of
  // old contents.
  out[0] = 0;
  if (!text || length <= 0 || length > 15) return false;
  if (strict && length != 13 && length != 15) return false;
  if (length == 13) {
    // Years 50 to 99 belong to the 1900s and the rest to the 2000s: "491231235959Z" becomes
    // "20491231235959Z" and "500101000000Z" becomes "19500101000000Z". Two century digits and 13
    // copied characters fill positions 0 to 14, which leaves 15 for the terminator.
    const int yy = (text[0] - '0') * 10 + (text[1] - '0');
    out[0] = yy >= 50 && yy <= 99 ? '1' : '2';
    out[1] = yy >= 50 && yy <= 99 ? '9' : '0';
    std::memcpy(out + 2, text, 13);
    out[15] = 0;
    return true;
  }
  // Reached with 15 characters, or without strict also with another length up to 15, which is
  // copied as it stands.
  std::memcpy(out, text, static_cast<size_t>(length));
  out[length] = 0;
  return true;
}

// The element a time text is stored as: a 15-character text before 2050
// loses its century and becomes a UTCTime.
void time_element(const char* text, int* tag, const char** contents, int* length) {
  const int n = static_cast<int>(std::strlen(text));
  // Four digits compare the same as text and as numbers. "20491231235959Z" is stored as a UTCTime
  // from its third character on, while "20500101000000Z" keeps all 15. The contents point into the
  // caller's text, which must stay alive until they are copied.
  if (n == 15 && std::string_view(text, 4) < "2050") {
    *tag = 0x17;
    *contents = text + 2;
    *length = 13;
  } else {
    *tag = n == 15 ? 0x18 : 0x17;
    *contents = text;
    *length = n;
  }
}

// Only the two lengths that time_element tells apart pass: 13 for a two-digit year and 15 for a
// four-digit one. Callers test this first, since time_element itself does not refuse anything.
bool usable_time_text(const char* text) {
  if (!text) return false;
  const size_t n = std::strlen(text);
  return n == 13 || n == 15;
}

std::vector<std::uint8_t> element_der(int tag, const void* contents, int length) {
  // Six octets are room for the tag and up to five length octets. The real header size is known
  // only after it is written, so the buffer is cut to fit at the end.
  std::vector<std::uint8_t> out(6 + static_cast<size_t>(length));
  const int h = asn1_write_header(tag, length, out.data());
  if (length) std::memcpy(out.data() + h, contents, static_cast<size_t>(length));
  out.resize(static_cast<size_t>(h + length));
  return out;
}

// Header of the element at `pos`, which must end by `end`: header size or 0.
int header_within(const std::uint8_t* buf, int pos, int end, int* tag, int* length) {
  // Reaching the end of the container gives 0, the same as a bad header, so a walk can treat an
  // optional last field as simply not there.
  if (pos >= end) return 0;
  const int h = asn1_read_header(buf + pos, tag, length, buf + end);
  // The length is compared with what remains, in 64 bits, instead of being added to the position
  // first; a very large length therefore cannot overflow. After this check pos + h + length fits
  // within end.
  if (!h || *length < 0 || static_cast<std::int64_t>(*length) > static_cast<std::int64_t>(end) - pos - h) return 0;
  return h;
}

// Finds the revokedCertificates list by a walk over headers, from the
// CertificateList or from the TBSCertList: 0 with the offset of its tag
// octet; 1 sizes, 2 not a SEQUENCE, 3 TBSCertList, 4/5 signature, 6/7
// issuer, 8 thisUpdate, 10 no list.
int find_list(const std::uint8_t* buf, int length, bool from_certificate_list, int* offset) {
  int tag, len;
  if (!buf || length <= 0) return 1;
  int h = asn1_read_header(buf, &tag, &len, buf + length);
  // The outer element has to fill the buffer exactly; trailing octets count as a size error.
  if (!h || static_cast<std::int64_t>(h) + len != length) return 1;
  int pos = 0;
  // Output of GetTbs begins at the TBSCertList itself, so only a whole CertificateList needs this
  // extra step inward.
  if (from_certificate_list) {
    if (tag != 0x30) return 2;
    pos = h;
    h = header_within(buf, pos, length, &tag, &len);
    if (!h) return 3;
  }
  if (tag != 0x30) return 3;
  const int tbs_end = pos + h + len;
  pos += h;
  h = header_within(buf, pos, tbs_end, &tag, &len);
  // The version is optional. Without it the header just read is already the signature algorithm,
  // so the position stays where it is.
  if (h && tag == 0x02) {
    pos += h + len;
    h = header_within(buf, pos, tbs_end, &tag, &len);
  }
  if (!h || tag != 0x30) return 4;
  pos += h + len;
  h = header_within(buf, pos, tbs_end, &tag, &len);
  if (!h || tag != 0x30) return 6;
  pos += h + len;
  h = header_within(buf, pos, tbs_end, &tag, &len);
  if (!h || !is_time(tag)) return 8;
  pos += h + len;
  h = header_within(buf, pos, tbs_end, &tag, &len);
  // A second time is nextUpdate; anything else at this place is examined as the list itself.
  if (h && is_time(tag)) {
    pos += h + len;
    h = header_within(buf, pos, tbs_end, &tag, &len);
  }
  // The list is also found under 0x04, because that is its tag in output encoded from a detached
  // tree. Extensions in [0], or the end of the TBS, mean that there is no list.
  if (!h || (tag != 0x30 && tag != 0x04)) return 10;
  *offset = pos;
  return 0;
}

// Writes the SEQUENCE tag of a list held detached back into encoded output.
void restore_list_tag(std::uint8_t* out, int size, bool from_certificate_list) {
  // Changing one octet is enough: the OCTET STRING has the same contents as the original SEQUENCE,
  // so its length octets are the same too. When no list is found the output stays as it is.
  int offset;
  if (find_list(out, size, from_certificate_list, &offset) == 0) out[offset] = 0x30;
}

bool same_octets(const std::uint8_t* a, int a_length, const std::uint8_t* b, int b_length) {
  // Two empty serials are equal without memcmp being called, which must not receive null pointers
  // even for a length of zero.
  return a_length == b_length && (a_length == 0 || std::memcmp(a, b, static_cast<size_t>(a_length)) == 0);
}

// Reads the native form back: 05 00 00 00 gives 5. Fewer than four octets are filled up with
// zeros, and of a longer serial only the first four count, so 7F 01 02 03 04 gives 0x0302017F.
std::uint32_t first_four_le(const std::uint8_t* p, int length) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && i < length; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// The counterpart for search keys: 258 becomes 02 01 00 00, the form in which the tree hands out a
// small serial, not its DER contents 01 02.
void native_le(std::uint32_t value, std::uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

TCrl::TCrl() : tree_(0x30) {}

TCrl::~TCrl() = default;

// The pointers refer to records owned by records_ or by the record set, so these go together;
// clearing only one of them would leave pointers to freed records.
void TCrl::ClearIndexes() {
  key_set_.reset();
  record_set_.reset();
  record_pointers_.clear();
  records_.clear();
}

// Forgets the field positions but touches neither tree nor indexes. A position of 0 means the
// field is absent, which is unambiguous because none of these optional fields can come first in
// the TBS.
void TCrl::ClearState() {
  loaded_ = false;
  version_ = 0;
  version_absent_ = 0;
  next_update_pos_ = 0;
  list_pos_ = 0;
  count_ = 0;
  extensions_pos_ = 0;
  detached_ = nullptr;
  detached_length_ = 0;
  detached_flag_ = false;
}

// The tree of a CertificateList whose list is held as one OCTET STRING with
// the list's contents, built from the caller's bytes without changing them.
int TCrl::BuildDetachedTree(const std::uint8_t* der, int length, int list_offset) {
  // Fills the tree piece by piece. On failure it may be left half built, which is acceptable only
  // because Load then empties it.
  asn1_delete_at(tree_, {});
  asn1_set_tag_at(tree_, 0x30, {});
  int tag, len;
  int pos = asn1_read_header(der, &tag, &len, der + length);
  int h = header_within(der, pos, length, &tag, &len);
  if (!h) return 1;
  const int tbs_end = pos + h + len;
  // The TBS starts as an empty element and gets its fields one at a time, which is what allows a
  // single one of them to be stored differently.
  if (asn1_add_at(tree_, tag, 0, nullptr, {})) return 1;
  const int tbs_path[1] = {0};
  pos += h;
  while (pos < tbs_end) {
    h = header_within(der, pos, tbs_end, &tag, &len);
    if (!h) return 1;
    // The list's header is skipped and its contents go in as one value, so a long list does not
    // become an element per entry. Other fields are attached whole, with their headers.
    const int r = pos == list_offset ? asn1_add_at(tree_, 0x04, len, der + pos + h, tbs_path)
                                     : asn1_attach_der_at(tree_, der + pos, h + len, tbs_path);
    if (r) return 1;
    pos += h + len;
  }
  // After the TBS come the outer algorithm and the signature, attached directly under the root.
  while (pos < length) {
    h = header_within(der, pos, length, &tag, &len);
    if (!h || asn1_attach_der_at(tree_, der + pos, h + len, {})) return 1;
    pos += h + len;
  }
  return 0;
}

// Input that fails the walk or the DER check is refused before anything is cleared, so the CRL
// loaded earlier stays usable. From ClearIndexes on, a failure leaves the object empty.
int TCrl::Load(int type, const std::uint8_t* der, int length) {
  const bool detach = type == kCrlLoadDetached || type == kCrlLoadIndexed || type == kCrlLoadRecords;
  if (!der || length <= 0) return -1;
  // A CRL that lists nothing has no revokedCertificates at all: it loads
  // under every type and revokes nothing.
  int list_offset = -1;
  if (detach) {
    const int walk = find_list(der, length, true, &list_offset);
    // Code 10 only says that there is no list. The offset then stays -1, and the tree is parsed
    // the ordinary way below even for a detached type.
    if (walk != 0 && walk != 10) return -1;
  }
  TASN1 check;
  if (check.CheckDer(der, length) != 0) return -1;

  // The records point into the octets of the old tree, so they are dropped before that tree is
  // replaced.
  ClearIndexes();
  ClearState();
  const int parsed = list_offset >= 0 ? BuildDetachedTree(der, length, list_offset) : asn1_parse_at(tree_, der, length, {});
  auto fail = [this](int code) {
    ClearIndexes();
    ClearState();
    asn1_delete_at(tree_, {});
    return code;
  };
  if (parsed != 0) return fail(-1);
  int r = CheckStructure(false);
  if (r != 0) return fail(r);
  // Set after CheckStructure, which begins by clearing it. It is set for a detached type even if
  // the CRL has no list, so entry edits are refused then as well.
  detached_flag_ = detach;

  if (type == kCrlLoadIndexed) {
    record_set_ = std::make_unique<RevokedRecordSet>();
    if (ReadRecords(true) != 0) return fail(-11);
    // The count and the order of the pointers come from the set here, so positions refer to its
    // listing and not necessarily to the order in the file.
    count_ = record_set_->Count();
    record_pointers_.assign(static_cast<size_t>(count_), nullptr);
    if (count_) record_set_->List(record_pointers_.data());
  } else if (type == kCrlLoadRecords) {
    r = ReadRecords(false);
    if (r != 0) return fail(r);
  } else if (type == kCrlLoadTree) {
    // Among the types that keep the list in the tree only this one is indexed at once; otherwise
    // Find walks the entries until AddRevoked builds the key set.
    if (IndexTreeEntries() != 0) return fail(-11);
  }
  return 0;
}

// Works out the position of each optional field from tags and counts and publishes the result only
// once the outer parts fit as well. Load uses it for detached trees too, so the list may be a
// SEQUENCE or an OCTET STRING.
int TCrl::CheckStructure(bool check_entries) {
  ClearState();
  const Elem root = get(tree_, Path{});
  if (!root.ok || root.tag != 0x30 || root.count != 3) return -1;
  const Elem tbs = get(tree_, {0});
  if (!tbs.ok || tbs.tag != 0x30 || tbs.count < 3 || tbs.count > 7) return -2;
  // Three fields are required: signature, issuer and thisUpdate. Each optional one recognised
  // below takes one off this number. A TBS of seven starts at 4, and version, nextUpdate, list and
  // extensions bring it to 0.
  int optional = tbs.count - 3;
  int extensions_pos = 0;
  // Extensions are looked for from the back, because their position depends on how many optional
  // fields precede them. The [0] must wrap exactly one element.
  const Elem last = get(tree_, {0, tbs.count - 1});
  if (last.tag == 0xA0) {
    if (last.count != 1) return -3;
    extensions_pos = tbs.count - 1;
    --optional;
  }
  // va is 1 when the version is missing and moves every later field one place forward: the issuer
  // sits at 2 - va, so at 2 with a version and at 1 without.
  int version = 0, va = 1;
  const Elem first = get(tree_, {0, 0});
  if (first.tag == 0x02) {
    // A small INTEGER usually arrives as four native octets and is copied directly; a shorter
    // value is put together octet by octet so that nothing is read past its end.
    if (first.value && first.length >= 4) std::memcpy(&version, first.value, 4);
    else if (first.value) version = static_cast<int>(first_four_le(first.value, first.length));
    va = 0;
    --optional;
  }
  const Elem sig = get(tree_, {0, 1 - va});
  if (!sig.ok || sig.tag != 0x30 || sig.length == 0 || sig.count < 1 || sig.count > 2) return -5;
  const Elem sig_oid = get(tree_, {0, 1 - va, 0});
  if (sig_oid.tag != 0x06 || sig_oid.length == 0) return -6;
  const Elem issuer = get(tree_, {0, 2 - va});
  if (!issuer.ok || issuer.tag != 0x30 || issuer.length == 0) return -7;
  {
    // The issuer is encoded again so that the Name parser can judge it; its code is returned as it
    // is, not turned into one of the negative codes used here.
    const int issuer_path[2] = {0, 2 - va};
    const std::vector<std::uint8_t> name = tree_.Encoded(issuer_path);
    if (int r = crl_check_name(name.data(), static_cast<int>(name.size()))) return r;
  }
  const Elem this_update = get(tree_, {0, 3 - va});
  if (!this_update.ok || !is_time(this_update.tag)) return -8;

  // Results are gathered in locals and next moves along the optional fields. A failure on the way
  // thus leaves the cleared state instead of positions that only half match the tree.
  int next = 4 - va, next_update_pos = 0, list_pos = 0, count = 0;
  const std::uint8_t* detached = nullptr;
  int detached_length = 0;
  if (optional > 0 && is_time(get(tree_, {0, next}).tag)) {
    next_update_pos = next++;
    --optional;
  }
  if (optional > 0) {
    const Elem list = get(tree_, {0, next});
    if (list.ok && (list.tag == 0x30 || list.tag == 0x04)) {
      list_pos = next;
      --optional;
      if (list.tag == 0x30) {
        count = list.count;
      } else {
        // A list held detached counts the records read from it (none yet
        // while loading).
        detached = list.value;
        detached_length = list.length;
        count = static_cast<int>(record_pointers_.size());
      }
    }
  }
  // Something left over is a field of an unexpected kind or in the wrong order, for example a
  // second element after the list that is not the final [0].
  if (optional != 0) return -9;
  const Elem outer = get(tree_, {1});
  const Elem outer_oid = get(tree_, {1, 0});
  // The algorithm inside the signed part must match the one outside. Lengths are compared first,
  // so memcmp never reads beyond the shorter OID; parameters are not part of the comparison.
  if (!outer.ok || outer.tag != 0x30 || outer_oid.tag != 0x06 || outer_oid.length != sig_oid.length ||
      std::memcmp(outer_oid.value, sig_oid.value, static_cast<size_t>(sig_oid.length)) != 0)
    return -10;

  version_ = version;
  version_absent_ = va;
  next_update_pos_ = next_update_pos;
  list_pos_ = list_pos;
  count_ = count;
  extensions_pos_ = extensions_pos;
  detached_ = detached;
  detached_length_ = detached_length;
  // EntryCheck reads list_pos_, so it can run only after the fields are set. One bad entry clears
  // them all again.
  if (check_entries && list_pos && !detached && count) {
    for (int i = 0; i < count; ++i) {
      if (int r = EntryCheck(i)) {
        ClearState();
        return r;
      }
    }
  }
  loaded_ = true;
  return 0;
}

// One entry of a list in the tree: -20 to -26.
int TCrl::EntryCheck(int position) const {
  // The lookup helper takes a non-const tree; this method only reads through it.
  TASN1& t = const_cast<TASN1&>(tree_);
  const Elem entry = get(t, {0, list_pos_, position});
  if (entry.tag != 0x30) return -20;
  if (entry.count < 1 || entry.count > 3) return -21;
  // Runs from the last field to the first, so a misplaced later field decides the code: an entry
  // of a time followed by an INTEGER gives -22 for the INTEGER at position 1, before the time at 0
  // is looked at.
  for (int i = entry.count - 1; i >= 0; --i) {
    const Elem e = get(t, {0, list_pos_, position, i});
    if (e.tag == 0x02) {
      if (i != 0) return -22;
      if (e.length == 0) return -23;
    } else if (is_time(e.tag)) {
      if (i != 1) return -24;
      if (e.length != 13 && e.length != 15) return -25;
    } else if (e.tag != 0x30) {
      return -26;
    }
  }
  return 0;
}

// Load type 1: every entry's serial, as the tree hands it out, with the
// entry's position. A serial longer than the index takes refuses the load,
// so that no listed serial goes unfound.
int TCrl::IndexTreeEntries() {
  key_set_ = std::make_unique<SerialKeySet>(false);
  return KeySetAddAll();
}

int TCrl::KeySetAddAll() {
  // Without a list the key set simply stays empty, which is a valid index.
  if (!list_pos_) return 0;
  for (int i = 0; i < count_; ++i) {
    const Elem s = get(tree_, {0, list_pos_, i, 0});
    if (!s.ok || !s.value || s.length <= 0) continue;  // no serial: nothing can match it
    if (key_set_->Insert(s.value, s.length, i) != 0) return -11;
  }
  return 0;
}

// Load types 3 and 4: the records of the detached list.
int TCrl::ReadRecords(bool into_set) {
  const std::uint8_t* p = detached_;
  const int end = detached_length_;
  // A first pass counts the entries so that records_ gets its final size at once. The pointers
  // stored below are addresses inside that vector, and growing it later would leave them dangling.
  if (!into_set) {
    int n = 0;
    for (int pos = 0; pos < end; ++n) {
      int tag, len;
      const int h = header_within(p, pos, end, &tag, &len);
      if (!h || tag != 0x30) return -20;
      pos += h + len;
    }
    count_ = n;
    records_.assign(static_cast<size_t>(n), RevokedRecord());
    record_pointers_.assign(static_cast<size_t>(n), nullptr);
  }
  std::vector<RevokedRecord> read;  // type 3: indexed all at once at the end
  int index = 0;
  for (int pos = 0; pos < end; ++index) {
    int tag, len;
    int h = header_within(p, pos, end, &tag, &len);
    if (!h || tag != 0x30) return -11;
    // The fields of an entry are read against the entry's own end, so a wrong length inside one
    // entry cannot reach into the next.
    const int entry_end = pos + h + len;
    int q = pos + h;
    RevokedRecord r;
    h = header_within(p, q, entry_end, &tag, &len);
    if (!h || tag != 0x02) return -11;
    const std::uint8_t* serial = p + q + h;
    // Small serials are turned into the native form that callers search with: contents 00 80
    // become the value 128 in four octets. Longer ones are not copied; the record points at them
    // inside the detached list.
    if (native_serial(serial, len)) {
      std::uint32_t v;
      asn1_bytes_to_int(serial, len, &v);
      r.SetNativeSerial(v);
    } else {
      if (into_set && len > kSerialKeyMax) return -11;  // beyond what the index takes
      r.serial = serial;
      r.serial_length = len;
    }
    q += h + len;
    // The date is required here, unlike in EntryCheck, which also accepts an entry of just a
    // serial.
    h = header_within(p, q, entry_end, &tag, &len);
    if (!h || !is_time(tag)) return -11;
    r.date = reinterpret_cast<const char*>(p + q + h);
    r.date_length = len;
    q += h + len;
    if (q < entry_end) {
      h = header_within(p, q, entry_end, &tag, &len);
      if (!h || tag != 0x30) return -11;
      // The extensions are kept with their header, so the record can be copied out as one complete
      // element.
      r.extensions = p + q;
      r.extensions_length = h + len;
    }
    if (into_set) {
      read.push_back(r);
    } else {
      // Guards the arrays sized by the first pass. Positions run from 0 in the order of the list.
      if (index >= count_) return -11;
      r.position = index;
      records_[static_cast<size_t>(index)] = r;
      record_pointers_[static_cast<size_t>(index)] = &records_[static_cast<size_t>(index)];
    }
    pos = entry_end;
  }
  if (into_set && record_set_->InsertAll(read.data(), static_cast<int>(read.size())) != 0) return -11;
  return 0;
}

int TCrl::GetSize() {
  if (!loaded_) return -1;
  int size = 0;
  asn1_size_at(tree_, &size, {});
  return size;
}

// The output buffer has no length parameter and must hold GetSize() octets. For a detached CRL the
// encoded list carries the wrong tag until restore_list_tag puts the SEQUENCE tag back.
int TCrl::Encode(std::uint8_t* out) {
  if (!loaded_) return -1;
  if (!out) return -1;
  const int size = GetSize();
  asn1_encode_at(tree_, out, {});
  if (detached_flag_) restore_list_tag(out, size, true);
  return 0;
}

// Drops what a skeleton leaves unset before signing: an empty [0] and a
// nextUpdate without contents.
int TCrl::DropEmptyPlaceholders() {
  // The extensions go first because they are last in the TBS, so removing them moves nothing else.
  // Removing nextUpdate shifts what follows: with extensions kept, the list goes from 5 to 4 and
  // the extensions from 6 to 5.
  if (extensions_pos_) {
    const Elem e = get(tree_, {0, extensions_pos_});
    if (e.ok && e.count == 0) {
      asn1_delete_at(tree_, sp({0, extensions_pos_}));
      extensions_pos_ = 0;
    }
  }
  if (next_update_pos_) {
    const Elem e = get(tree_, {0, next_update_pos_});
    if (e.ok && e.length == 0) {
      asn1_delete_at(tree_, sp({0, next_update_pos_}));
      next_update_pos_ = 0;
      if (list_pos_) --list_pos_;
      if (extensions_pos_) --extensions_pos_;
    }
  }
  return 0;
}

// Sizing is also the step that finishes a skeleton, so it may change the tree. Set nextUpdate and
// extensions before it: once the nextUpdate place is gone, SetUpdateTimes refuses a nextUpdate
// with -3.
int TCrl::GetTbsSize() {
  if (!loaded_) return 0;
  DropEmptyPlaceholders();
  int size = 0;
  asn1_size_at(tree_, &size, sp({0}));
  return size;
}

int TCrl::GetTbs(std::uint8_t* out) {
  if (!loaded_ || !out) return -1;
  // Goes through GetTbsSize so that the placeholders are gone even if the caller never asked for
  // the size; the buffer still has to be that large.
  const int size = GetTbsSize();
  if (asn1_encode_at(tree_, out, sp({0}))) return -1;
  if (detached_flag_) restore_list_tag(out, size, false);
  return 0;
}

// The returned text belongs to the tree and must not be used after the algorithm is replaced. A
// new CRL has an empty algorithm element and gives -2.
int TCrl::GetSignatureAlgorithm(const char** oid) {
  if (!loaded_) return -1;
  const Elem sig = get(tree_, {0, 1 - version_absent_});
  if (sig.count == 0) return -2;
  const Elem o = get(tree_, {0, 1 - version_absent_, 0});
  if (o.tag != 0x06 || !o.value) return -2;
  if (oid) *oid = reinterpret_cast<const char*>(o.value);
  return 0;
}

// An issuer not yet set is an empty SEQUENCE and gives -2, so the skeleton's placeholder is not
// taken for a real Name.
int TCrl::GetIssuerSize() {
  if (!loaded_) return -1;
  const Elem issuer = get(tree_, {0, 2 - version_absent_});
  if (issuer.count == 0) return -2;
  int size = 0;
  asn1_size_at(tree_, &size, sp({0, 2 - version_absent_}));
  return size;
}

int TCrl::GetIssuer(std::uint8_t* out) {
  const int size = GetIssuerSize();
  if (size < 0) return size;
  if (!out) return -1;
  asn1_encode_at(tree_, out, sp({0, 2 - version_absent_}));
  return 0;
}

// Both buffers are emptied first. A missing or unusable nextUpdate leaves its buffer empty and
// still returns 0, so callers detect it by the empty string; only thisUpdate can fail the call.
int TCrl::GetUpdateTimes(char* this_update, char* next_update) {
  if (!loaded_ || !this_update) return -1;
  this_update[0] = 0;
  if (next_update) next_update[0] = 0;
  const Elem t = get(tree_, {0, 3 - version_absent_});
  if (t.length == 0 || !widen_time(t.value, t.length, this_update, false)) return -2;
  if (next_update && next_update_pos_) {
    const Elem n = get(tree_, {0, next_update_pos_});
    widen_time(n.value, n.length, next_update, false);
  }
  return 0;
}

// The serial has to be in the form the tree uses: four little-endian octets for a small one, so 5
// is searched as 05 00 00 00, and the plain contents for a longer one. -2 means that nothing is
// listed, -3 that this serial is not found.
int TCrl::Find(const std::uint8_t* serial, int length, int* position) {
  if (!loaded_) return -1;
  if (!list_pos_ || !count_) return -2;
  if (!serial || length <= 0) return -3;
  int pos = -1;
  if (key_set_) {
    if (key_set_->Find(serial, length, &pos) != 0) return -3;
  } else if (record_set_) {
    if (!record_set_->Find(serial, length, &pos)) return -3;
  } else if (!record_pointers_.empty()) {
    // Records without a set are searched one by one, and the first match wins if a serial is
    // listed twice.
    for (const RevokedRecord* r : record_pointers_) {
      if (same_octets(r->serial, r->serial_length, serial, length)) {
        pos = r->position;
        break;
      }
    }
  } else {
    // Without an index each entry's serial is looked up in the tree, so the cost grows with the
    // length of the list.
    for (int i = 0; i < count_ && pos < 0; ++i) {
      const Elem s = get(tree_, {0, list_pos_, i, 0});
      if (s.ok && same_octets(s.value, s.length, serial, length)) pos = i;
    }
  }
  if (pos < 0) return -3;
  if (position) *position = pos;
  return 0;
}

// Joins both results in one number: zero or more is a position, and a negative value is the code
// from Find.
int TCrl::FindPosition(const std::uint8_t* serial, int length) {
  int pos = 0;
  const int r = Find(serial, length, &pos);
  return r == 0 ? pos : r;
}

// False covers an unloaded CRL and an empty list as well as a serial that is not listed; use Find
// where the difference matters.
bool TCrl::IsRevoked(const std::uint8_t* serial, int length, int* position) {
  return loaded_ && list_pos_ && count_ && Find(serial, length, position) == 0;
}

bool TCrl::IsRevokedInt(std::uint32_t serial, int* position) {
  std::uint8_t key[4];
  native_le(serial, key);
  return IsRevoked(key, 4, position);
}

// Null tells the caller to read the entry from the tree. The position is not checked here, so
// callers check it against count_ first.
const RevokedRecord* TCrl::Record(int position) const {
  if (record_pointers_.empty()) return nullptr;
  return record_pointers_[static_cast<size_t>(position)];
}

// -1 not loaded, no list or no entries; -2 position out of range.
int TCrl::EntrySerial(int position, const std::uint8_t** serial, int* length) {
  if (!loaded_ || !list_pos_ || !count_) return -1;
  if (position < 0 || position >= count_) return -2;
  if (const RevokedRecord* r = Record(position)) {
    *serial = r->serial;
    *length = r->serial_length;
    return 0;
  }
  // Reached when no records exist. An entry that has no first element gives -2, the same as a
  // position out of range.
  const Elem s = get(tree_, {0, list_pos_, position, 0});
  if (!s.ok) return -2;
  *serial = s.value;
  *length = s.value ? s.length : 0;
  return 0;
}

int TCrl::GetEntrySerialLength(int position) {
  const std::uint8_t* s;
  int len;
  const int r = EntrySerial(position, &s, &len);
  return r ? r : len;
}

// Copies without knowing the room in the buffer, so ask GetEntrySerialLength first: a small serial
// gives 4, a longer one its number of octets.
int TCrl::GetEntrySerial(int position, std::uint8_t* out) {
  const std::uint8_t* s;
  int len;
  if (int r = EntrySerial(position, &s, &len)) return r;
  if (!out) return -1;
  if (len) std::memcpy(out, s, static_cast<size_t>(len));
  return 0;
}

// Hands out the octets in place. They belong to the tree or to a record and end with the next load
// or with removal of the entry.
int TCrl::GetEntrySerialRef(int position, const std::uint8_t** serial, int* length) {
  const std::uint8_t* s;
  int len;
  if (int r = EntrySerial(position, &s, &len)) return r;
  if (serial) *serial = s;
  if (length) *length = len;
  return 0;
}

int TCrl::GetEntrySerialInt(int position, std::uint32_t* value) {
  const std::uint8_t* s;
  int len;
  if (int r = EntrySerial(position, &s, &len)) return r;
  // Exact for serials in the native form. A longer serial yields only its first four octets, so
  // check the length before treating the number as an identity.
  if (value) *value = first_four_le(s, len);
  return 0;
}

int TCrl::GetEntrySerialInt(int position, int* value) {
  std::uint32_t v = 0;
  if (const int r = GetEntrySerialInt(position, &v)) return r;
  // The same 32 bits seen as signed: 0xFFFFFFFF comes out as -1.
  if (value) *value = static_cast<int>(v);
  return 0;
}

// Gives back the buffer it received, so the call can stand inside an expression. Every failure
// shows as an empty string, and the buffer needs kCrlTimeTextSize bytes.
char* TCrl::GetEntryDate(int position, char* out) {
  if (!out) return out;
  out[0] = 0;
  if (!loaded_ || !list_pos_ || !count_ || position < 0 || position >= count_) return out;
  if (const RevokedRecord* r = Record(position)) {
    widen_time(reinterpret_cast<const std::uint8_t*>(r->date), r->date_length, out, true);
    return out;
  }
  const Elem d = get(tree_, {0, list_pos_, position, 1});
  // The tag is checked because the second field of an entry may be its extensions when there is no
  // date.
  if (d.ok && is_time(d.tag)) widen_time(d.value, d.length, out, true);
  return out;
}

int TCrl::GetEntryExtensionsSize(int position) {
  const std::uint8_t* s;
  int len;
  // Called only for its checks of state and position; the serial it returns is not used.
  if (int r = EntrySerial(position, &s, &len)) return r;
  if (const RevokedRecord* rec = Record(position)) return rec->extensions_length;
  const Elem entry = get(tree_, {0, list_pos_, position});
  if (entry.count < 3) return 0;
  int size = 0;
  asn1_size_at(tree_, &size, sp({0, list_pos_, position, 2}));
  return size;
}

int TCrl::GetEntryExtensions(int position, std::uint8_t* out) {
  const std::uint8_t* s;
  int len;
  if (int r = EntrySerial(position, &s, &len)) return r;
  if (const RevokedRecord* rec = Record(position)) {
    // No extensions gives 5 for a record and 3 for an entry in the tree, so test for nonzero
    // instead of one value.
    if (!rec->extensions_length) return 5;
    if (!out) return -1;
    std::memcpy(out, rec->extensions, static_cast<size_t>(rec->extensions_length));
    return 0;
  }
  const Elem entry = get(tree_, {0, list_pos_, position});
  if (entry.count < 3) return 3;
  if (!out) return -1;
  asn1_encode_at(tree_, out, sp({0, list_pos_, position, 2}));
  return 0;
}

int TCrl::GetExtensionsSize() {
  if (!loaded_) return -1;
  if (!extensions_pos_) return -2;
  // A skeleton has its [0] from the start but with nothing in it, which gives -3 here, unlike -2
  // for a CRL without [0].
  if (get(tree_, {0, extensions_pos_}).count != 1) return -3;
  int size = 0;
  asn1_size_at(tree_, &size, sp({0, extensions_pos_, 0}));
  return size;
}

int TCrl::GetExtensions(std::uint8_t* out) {
  if (!loaded_) return -1;
  if (!extensions_pos_) return -2;
  if (get(tree_, {0, extensions_pos_}).count != 1) return 3;
  if (!out) return -1;
  asn1_encode_at(tree_, out, sp({0, extensions_pos_, 0}));
  return 0;
}

// The outer signatureAlgorithm's OID text: 0 or -2.
int TCrl::ResolveOuterOid(const char** oid) {
  // Until SetSignatureAlgorithm has run, a new CRL holds just its TBS and fails here. That is why
  // the algorithm must be set before a signature value can be stored or read.
  const Elem root = get(tree_, Path{});
  if (root.count < 2) return -2;
  const Elem alg = get(tree_, {1});
  if (alg.tag != 0x30 || alg.count == 0) return -2;
  const Elem o = get(tree_, {1, 0});
  if (o.tag != 0x06 || o.length == 0) return -2;
  *oid = reinterpret_cast<const char*>(o.value);
  return 0;
}

// For the two listed algorithms the result points into the tree; for others it points into a
// buffer owned by this object, which the next such call overwrites. Copy the octets if they are
// needed longer.
int TCrl::GetSignatureValue(const std::uint8_t** bits, int* length) {
  if (!loaded_) return -1;
  const char* oid = nullptr;
  if (ResolveOuterOid(&oid) != 0) return -2;
  const Elem root = get(tree_, Path{});
  const Elem sig = get(tree_, {2});
  if (root.count != 3 || sig.tag != 0x03) return -2;
  const std::string_view alg(oid);
  if (alg == kOwnSignatureOid1 || alg == kOwnSignatureOid2) {
    if (bits) *bits = sig.value;
    if (length) *length = sig.length;
    return 0;
  }
  // Other algorithms store the value in the opposite octet order. The
  // buffer grows to a signature longer than its first 2048 bytes.
  try {
    // At least 2048 bytes are taken and the buffer never shrinks, so repeated calls seldom
    // allocate. Running out of memory becomes code -4 instead of an exception.
    const size_t need = std::max<size_t>(2048, static_cast<size_t>(sig.length));
    if (reversed_signature_.size() < need) reversed_signature_.resize(need);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  std::reverse_copy(sig.value, sig.value + sig.length, reversed_signature_.data());
  if (bits) *bits = reversed_signature_.data();
  if (length) *length = sig.length;
  return 0;
}

// Copies the octets in stored order for every algorithm, so for algorithms that GetSignatureValue
// reverses the two methods give opposite orders.
int TCrl::CopySignatureValue(std::uint8_t* out, int* size) {
  if (!loaded_) return -1;
  const char* oid = nullptr;
  if (ResolveOuterOid(&oid) != 0) return -2;
  const Elem root = get(tree_, Path{});
  const Elem sig = get(tree_, {2});
  if (root.count != 3 || sig.tag != 0x03) return -2;
  if (!size) return -3;
  // The room is read before the needed length overwrites it. With 63 offered for 64 octets the
  // call returns -3 and leaves 64 in size; a null buffer just asks for the length.
  const int room = *size;
  *size = sig.length;
  if (!out) return 0;
  if (room < sig.length) return -3;
  if (sig.length) std::memcpy(out, sig.value, static_cast<size_t>(sig.length));
  return 0;
}

// A quick look at headers alone, without a tree and without touching this object's state. Each
// step has its own code, so the result tells how far the layout held.
int TCrl::CheckLayout(const std::uint8_t* der, int length) {
  int tag, len;
  if (!der || length <= 0) return -1;
  int h = asn1_read_header(der, &tag, &len, der + length);
  if (!h || static_cast<std::int64_t>(h) + len != length) return -1;
  if (tag != 0x30) return -2;
  int pos = h;
  h = header_within(der, pos, length, &tag, &len);
  if (!h || tag != 0x30) return -3;
  const int tbs_end = pos + h + len;
  pos += h;
  h = asn1_read_header(der + pos, &tag, &len, der + tbs_end);
  if (h && tag == 0x02) {
    // The sum is formed in 64 bits before pos is advanced, because asn1_read_header is not relied
    // on here to keep the contents inside the TBS.
    if (static_cast<std::int64_t>(pos) + h + len > tbs_end) return -4;
    pos += h + len;
    h = asn1_read_header(der + pos, &tag, &len, der + tbs_end);
  }
  if (!h || tag != 0x30) return -4;
  if (static_cast<std::int64_t>(pos) + h + len > tbs_end) return -5;
  pos += h + len;
  h = asn1_read_header(der + pos, &tag, &len, der + tbs_end);
  if (!h || tag != 0x30) return -6;
  if (static_cast<std::int64_t>(pos) + h + len > tbs_end) return -7;
  pos += h + len;
  h = asn1_read_header(der + pos, &tag, &len, der + tbs_end);
  if (!h || !is_time(tag)) return -8;
  // Jumps to the end of the TBS: whatever follows thisUpdate is left unexamined, and only the
  // outer algorithm and the signature's tag remain.
  pos = tbs_end;
  h = asn1_read_header(der + pos, &tag, &len, der + length);
  if (!h || tag != 0x30) return -9;
  if (static_cast<std::int64_t>(pos) + h + len > length) return -10;
  pos += h + len;
  h = asn1_read_header(der + pos, &tag, &len, der + length);
  if (!h || tag != 0x03) return -11;
  return 0;
}

// --- Builder half -------------------------------------------------------

int TCrl::ReplaceAt(std::span<const int> path, const std::vector<std::uint8_t>& der) {
  // Parses the new DER over the element at the path, so that element has to exist already; a
  // missing one is appended by the caller instead.
  return asn1_parse_at(tree_, der.data(), static_cast<int>(der.size()), path) == 0 ? 0 : -1;
}

// Builds a skeleton in which each field already has its place, so setters can replace fields in
// any order. The root holds only the TBS; SetSignatureAlgorithm and SetSignatureValue append the
// other two elements.
int TCrl::NewCrl() {
  ClearIndexes();
  ClearState();
  asn1_delete_at(tree_, {});
  asn1_set_tag_at(tree_, 0x30, {});
  const int tbs[1] = {0};
  const std::uint8_t one = 1;
  asn1_add_at(tree_, 0x30, 0, nullptr, {});
  // The version counts from zero, so 1 stands for version 2, the one that allows extensions.
  asn1_add_at(tree_, 0x02, 1, &one, tbs);
  asn1_add_at(tree_, 0x30, 0, nullptr, tbs);
  asn1_add_at(tree_, 0x30, 0, nullptr, tbs);
  asn1_add_at(tree_, 0x17, 0, nullptr, tbs);
  asn1_add_at(tree_, 0x17, 0, nullptr, tbs);
  asn1_add_at(tree_, 0x30, 0, nullptr, tbs);
  asn1_add_at(tree_, 0xA0, 0, nullptr, tbs);
  version_ = 1;
  version_absent_ = 0;
  // These numbers follow from the order of the additions above: version 0, signature 1, issuer 2,
  // thisUpdate 3, nextUpdate 4, list 5, extensions 6. Change both together.
  next_update_pos_ = 4;
  list_pos_ = 5;
  extensions_pos_ = 6;
  count_ = 0;
  loaded_ = true;
  return 0;
}

int TCrl::SetSignatureAlgorithm(const char* oid) {
  if (!loaded_) return -1;
  if (!oid) return -2;
  TASN1 alg(0x30);
  if (asn1_add_at(alg, 0x06, static_cast<int>(std::strlen(oid)), oid, {}) != 0) return -2;
  asn1_add_at(alg, 0x05, 0, nullptr, {});
  const std::vector<std::uint8_t> der = alg.Encoded();
  // The same algorithm goes into the TBS and next to it, since a CRL whose two OIDs differ is
  // refused on loading with -10.
  if (ReplaceAt(sp({0, 1 - version_absent_}), der)) return -2;
  // On the first call for a new CRL the outer element does not exist and is appended, which puts
  // it right after the TBS; later calls replace it.
  if (get(tree_, Path{}).count < 2) {
    if (asn1_attach_der_at(tree_, der.data(), static_cast<int>(der.size()), {})) return -2;
  } else if (ReplaceAt(sp({1}), der)) {
    return -2;
  }
  return 0;
}

int TCrl::SetIssuer(const std::uint8_t* der, int length) {
  if (!loaded_) return -1;
  std::vector<std::uint8_t> name;
  // The Name is read and encoded again instead of being copied, so what enters the tree is always
  // a Name that the parser accepted.
  if (int r = crl_name_der(nullptr, der, length, &name)) return r;
  return ReplaceAt(sp({0, 2 - version_absent_}), name) ? -2 : 0;
}

int TCrl::SetIssuerText(const char* text) {
  if (!loaded_) return -1;
  std::vector<std::uint8_t> der;
  if (!text) return 1;
  if (int r = crl_name_der(text, nullptr, 0, &der)) return r;
  return ReplaceAt(sp({0, 2 - version_absent_}), der) ? -2 : 0;
}

int TCrl::SetUpdateTimes(const char* this_update, const char* next_update) {
  if (!loaded_ || !this_update) return -1;
  if (!usable_time_text(this_update)) return -2;
  // Both times are checked before either is stored, so a bad nextUpdate leaves thisUpdate
  // unchanged. A CRL with no place for nextUpdate gets -3 as well, since none is added here.
  if (next_update && (!usable_time_text(next_update) || !next_update_pos_)) return -3;
  int tag, length;
  const char* contents;
  time_element(this_update, &tag, &contents, &length);
  if (ReplaceAt(sp({0, 3 - version_absent_}), element_der(tag, contents, length))) return -2;
  if (next_update) {
    time_element(next_update, &tag, &contents, &length);
    if (ReplaceAt(sp({0, next_update_pos_}), element_der(tag, contents, length))) return -3;
  }
  return 0;
}

// Appends an entry after all checks have passed. The serial is expected in the form Find uses;
// AddRevokedInt builds it for small numbers. The result is -5 if the serial is already listed.
int TCrl::AddRevoked(const std::uint8_t* serial, int length, const char* date, const std::uint8_t* extensions,
                     int extensions_length) {
  if (!loaded_) return -1;
  if (!list_pos_) return -2;
  if (detached_flag_ || get(tree_, {0, list_pos_}).tag != 0x30) return -10;
  if (!serial || length <= 0 || length > kSerialKeyMax) return -3;
  if (!usable_time_text(date)) return -4;
  if (Find(serial, length, nullptr) == 0) return -5;
  if (extensions) {
    if (crl_check_extensions(extensions, extensions_length) != 0) return -7;
  }
  // A CRL not loaded with an index gets one on its first addition, including the entries it
  // already has. If that fails, the set is discarded, because Find trusts it alone and would miss
  // entries absent from a partial one.
  if (!key_set_) {
    key_set_ = std::make_unique<SerialKeySet>(false);
    if (KeySetAddAll() != 0) {
      key_set_.reset();
      return -6;
    }
  }
  const int index = get(tree_, {0, list_pos_}).count;
  const int list[2] = {0, list_pos_};
  const int entry[3] = {0, list_pos_, index};
  int tag, time_length;
  const char* time_text;
  time_element(date, &tag, &time_text, &time_length);
  // The fields go in as serial, date and extensions, and the chain stops at the first failure. The
  // entry is then deleted whole, so no half-written one stays in the list.
  if (asn1_add_at(tree_, 0x30, 0, nullptr, list) || asn1_add_at(tree_, 0x02, length, serial, entry) ||
      asn1_add_at(tree_, tag, time_length, time_text, entry) ||
      (extensions && asn1_attach_der_at(tree_, extensions, extensions_length, entry))) {
    asn1_delete_at(tree_, entry);
    return -7;
  }
  count_ = index + 1;
  // The serial is read back from the tree, so the set gets the octets as the tree holds them and
  // not the caller's buffer. On code 3 the entry is removed and the count put back, which keeps
  // list and count in step.
  const Elem s = get(tree_, {0, list_pos_, index, 0});
  if (key_set_->Insert(s.value, s.length, index) == 3) {
    asn1_delete_at(tree_, entry);
    count_ = index;
    return -6;
  }
  return 0;
}

int TCrl::AddRevokedInt(std::uint32_t serial, const char* date, const std::uint8_t* extensions,
                        int extensions_length) {
  std::uint8_t key[4];
  native_le(serial, key);
  return AddRevoked(key, 4, date, extensions, extensions_length);
}

// Takes the entry out of the list and the key set. The key set lets go of
// the serial before the entry's octets go, and another entry with the same
// serial (which the set kept out) takes its place there.
int TCrl::RemoveEntry(int position) {
  // Copied, because deleting the entry ends the life of the tree's octets while the serial is
  // still needed for the search below.
  std::vector<std::uint8_t> serial;
  const Elem s = get(tree_, {0, list_pos_, position, 0});
  if (s.ok && s.value && s.length > 0) serial.assign(s.value, s.value + s.length);
  bool indexed = false;
  if (key_set_ && !serial.empty()) {
    int pos = -1;
    // The set may hold this serial for a different entry. Only if it names this very position is
    // it removed; otherwise the other entry would no longer be found.
    indexed = key_set_->Find(serial.data(), static_cast<int>(serial.size()), &pos) == 0 && pos == position;
    if (indexed) key_set_->Remove(serial.data(), static_cast<int>(serial.size()));
  }
  asn1_delete_at(tree_, sp({0, list_pos_, position}));
  --count_;
  if (key_set_) {
    // Entries behind the removed one have moved down by one, so the positions kept in the set must
    // follow before anything is inserted.
    key_set_->Renumber(position);
    if (indexed) {
      // If entries 0 and 2 share a serial and 0 is removed, the former entry 2 is now at 1 and is
      // inserted from there, so the serial still counts as revoked.
      for (int i = 0; i < count_; ++i) {
        const Elem o = get(tree_, {0, list_pos_, i, 0});
        if (o.ok && o.value && o.length > 0 &&
            compare_serial_octets(o.value, o.length, serial.data(), static_cast<int>(serial.size())) == 0) {
          key_set_->Insert(o.value, o.length, i);
          break;
        }
      }
    }
  }
  return 0;
}

int TCrl::RemoveRevoked(const std::uint8_t* serial, int length) {
  if (!loaded_) return -1;
  if (detached_flag_) return -10;
  if (!serial || length <= 0) return -2;
  // Each negative code from the search, including the one for an empty list, becomes -3 here.
  const int position = FindPosition(serial, length);
  if (position < 0) return -3;
  return RemoveEntry(position);
}

int TCrl::RemoveRevokedInt(std::uint32_t serial) {
  std::uint8_t key[4];
  native_le(serial, key);
  return RemoveRevoked(key, 4);
}

int TCrl::RemoveRevokedAt(int position) {
  if (!loaded_) return -1;
  if (detached_flag_) return -10;
  if (!list_pos_ || position < 0 || position >= count_) return -1;
  return RemoveEntry(position);
}

int TCrl::SetEntryExtensions(int position, const std::uint8_t* der, int length) {
  if (!loaded_) return -1;
  if (detached_flag_) return -10;
  if (!list_pos_ || !count_) return -1;
  if (position < 0 || position >= count_) return -2;
  // Only replaces extensions that are there: an entry with fewer than three fields returns 3 and
  // stays unchanged.
  if (get(tree_, {0, list_pos_, position}).count != 3) return 3;
  TASN1 check;
  // Here the DER is checked only for being well formed; unlike in AddRevoked, the extension reader
  // is not consulted.
  if (!der || check.CheckDer(der, length) != 0) return -3;
  return ReplaceAt(sp({0, list_pos_, position, 2}), std::vector<std::uint8_t>(der, der + length)) ? -3 : 0;
}

int TCrl::SetExtensions(const std::uint8_t* der, int length) {
  if (!loaded_) return -1;
  if (int r = crl_check_extensions(der, length)) return r;
  // A CRL loaded without extensions, or one whose empty [0] was dropped by sizing, gets a new [0]
  // at the end of the TBS. Its position is then the count less one, and no other position changes.
  if (!extensions_pos_) {
    const int tbs[1] = {0};
    if (asn1_add_at(tree_, 0xA0, 0, nullptr, tbs)) return -6;
    extensions_pos_ = get(tree_, {0}).count - 1;
  }
  const int ext[2] = {0, extensions_pos_};
  while (get(tree_, {0, extensions_pos_}).count > 0) asn1_delete_at(tree_, sp({0, extensions_pos_, 0}));
  // The [0] was emptied just before, so it ends with exactly one element, as CheckStructure and
  // the getters require.
  if (asn1_attach_der_at(tree_, der, length, ext)) return -6;
  return 0;
}

int TCrl::SetSignatureValue(const std::uint8_t* bits, int length) {
  if (!loaded_) return -1;
  const char* oid = nullptr;
  if (ResolveOuterOid(&oid) != 0) return -2;
  // An empty signature is accepted, but a null pointer with a length is not.
  if (length < 0 || (!bits && length)) return -2;
  while (get(tree_, Path{}).count > 2) asn1_delete_at(tree_, sp({2}));
  // Elements after the algorithm were removed above, so a second call replaces the old value and
  // the root again has three elements. The octets are stored as given; any reversal happens only
  // in GetSignatureValue.
  if (asn1_add_at(tree_, 0x03, length, bits, {})) return -2;
  return 0;
}

}  // namespace quenby

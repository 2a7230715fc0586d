// Searches, paged searches, changes, compare, extended operations and
// controls of TLDAPCLIENT.
#include <cstring>

#include "core/code_pages.h"
#include "ldap/ldap_client.h"
#include "ldap/ldap_filter.h"
#include "ldap/ldap_internal.h"
#include "net/tsock.h"

namespace quenby {

namespace {

// Limits the page ends that one PagedSearchNext call passes over in automatic mode. A server that
// keeps sending a cookie but no entries would otherwise hold the loop forever. The count starts
// again with each call.
constexpr int kMaxEmptyPages = 1000;

// A null parent or an index past the end gives null, so calls can be nested and only the last
// result needs a test.
Asn1Node* child(Asn1Node* n, size_t i) { return (n && i < n->children.size()) ? n->children[i].get() : nullptr; }

// Encodes the paged results value, a size and a cookie. An empty cookie starts a search; size 0
// with the last cookie tells the server to drop it.
std::vector<std::uint8_t> paged_value(int size, const std::vector<std::uint8_t>& cookie) {
  TASN1 v(0x30);
  std::int32_t s = size;
  asn1_add(&v, 0x02, 4, &s, ASN1_PATH_END);
  asn1_add(&v, 0x04, static_cast<int>(cookie.size()), cookie.data(), ASN1_PATH_END);
  return v.Encoded();
}

}  // namespace

bool ldap_integer(const Asn1Node* node, std::int64_t& value) {
  const std::string& v = node->value;
  if (node->constructed() || v.empty() || v.size() > 8) return false;
  // The first octet is read as signed and sets the sign of the result. The shift goes through an
  // unsigned type because the value may be negative. FF 7F gives -1, then -256 + 127 = -129.
  std::int64_t r = static_cast<signed char>(v[0]);
  for (size_t i = 1; i < v.size(); ++i) r = static_cast<std::int64_t>(static_cast<std::uint64_t>(r) << 8) | static_cast<unsigned char>(v[i]);
  value = r;
  return true;
}

std::vector<std::string> ldap_attribute_list(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string piece;
  for (const char* p = text;; ++p) {
    // The final zero counts as a separator, so the last piece is stored before the loop ends.
    // Empty pieces are dropped: "cn, sn;;mail" gives cn, sn and mail.
    if (*p == 0 || *p == ',' || *p == ';' || *p == ' ') {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
      if (*p == 0) break;
    } else {
      piece += *p;
    }
  }
  return out;
}

// Only these four spellings match, letter case included. Values of other types pass as raw bytes,
// both when entries are read and when changes are built.
bool ldap_is_text_attribute(const char* type) {
  if (!type) return false;
  return std::strcmp(type, "cn") == 0 || std::strcmp(type, "sn") == 0 || std::strcmp(type, "givenName") == 0 ||
         std::strcmp(type, "displayName") == 0;
}


// --- search -----------------------------------------------------------------

int TLDAPCLIENT::build_search(const char* base, int scope, int deref, const char* attributes, int types_only,
                              const std::uint8_t* filter, int size_limit, int time_limit) {
  // The filter used when the caller gives none: an encoded presence test for objectClass, which is
  // true for every entry. 0x0B is the length of that name.
  static const char kPresent[] = "\x87\x0BobjectClass";
  const std::uint8_t* f = filter ? filter : reinterpret_cast<const std::uint8_t*>(kPresent);
  // The filter comes as a bare pointer, so its size is taken from its own header. A header that
  // cannot be read ends the call before the message number and the old request are touched.
  const int f_size = filter_encoded_size(f);
  if (f_size <= 0) return kLdapRequest;
  raise_message_id();
  asn1_delete(&request, 0, ASN1_PATH_END);
  const std::string b = base ? to_utf8(base) : std::string();
  const std::uint8_t sc = static_cast<std::uint8_t>(scope), dr = static_cast<std::uint8_t>(deref);
  const std::uint8_t to = types_only ? 0xFF : 0x00;
  std::int32_t size = size_limit, time = time_limit;
  asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
  asn1_add(&request, 0x63, 0, nullptr, ASN1_PATH_END);
  // Path 1 is the operation, and the order of these calls fixes the field positions: base 0, scope
  // 1, deref 2, size 3, time 4, types only 5, filter 6, attributes 7. The attribute loop below and
  // request_page rely on position 7.
  asn1_add(&request, 0x04, static_cast<int>(b.size()), b.data(), 1, ASN1_PATH_END);
  asn1_add(&request, 0x0A, 1, &sc, 1, ASN1_PATH_END);
  asn1_add(&request, 0x0A, 1, &dr, 1, ASN1_PATH_END);
  asn1_add(&request, 0x02, 4, &size, 1, ASN1_PATH_END);
  asn1_add(&request, 0x02, 4, &time, 1, ASN1_PATH_END);
  asn1_add(&request, 0x01, 1, &to, 1, ASN1_PATH_END);
  if (asn1_attach_der(&request, f, f_size, 1, ASN1_PATH_END) != 0) {
    // The half-built request is cleared, so it cannot be taken for a complete one.
    asn1_delete(&request, 0, ASN1_PATH_END);
    return kLdapRequest;
  }
  // The list is added even when no attribute is named; an empty list asks for all user attributes.
  asn1_add(&request, 0x30, 0, nullptr, 1, ASN1_PATH_END);
  for (const auto& a : ldap_attribute_list(attributes))
    asn1_add(&request, 0x04, static_cast<int>(a.size()), a.data(), 1, 7, ASN1_PATH_END);
  // The tag of the message that closes a search, not that of an entry.
  expected_response = 0x65;
  return 0;
}

// Ends the life of what the last take_entry handed out: pointers to attributes, value arrays and
// converted texts are invalid after this.
void TLDAPCLIENT::release_entries() {
  entries.clear();
  entry_values_.clear();
  converted_values_.clear();
}

// Turns the entry in search_response into arrays for the caller. Everything is collected in local
// vectors and moved into the members at the end, so a format error leaves entries empty.
// Unconverted values and type names point into search_response and last only until that tree
// changes.
int TLDAPCLIENT::take_entry(LdapAttribute** out, int* count) {
  release_entries();
  Asn1Node* op = child(search_response.Root(), 1);
  Asn1Node* name = child(op, 0);
  Asn1Node* list = child(op, 1);
  if (!name || name->tag() != 0x04) return kLdapResponseFormat;
  // The entry's own DN is reported through matched_dn.
  matched_dn = to_ansi(name->value.c_str());
  if (!list || list->tag() != 0x30) return kLdapResponseFormat;
  std::vector<LdapAttribute> attrs;
  std::vector<std::vector<LdapValue>> values;
  std::vector<std::unique_ptr<std::string>> converted;
  for (const auto& a : list->children) {
    if (a->tag() != 0x30 || a->children.size() != 2) return kLdapResponseFormat;
    Asn1Node* type = a->children[0].get();
    Asn1Node* set = a->children[1].get();
    if (type->tag() != 0x04 || set->tag() != 0x31) return kLdapResponseFormat;
    const bool text = ldap_is_text_attribute(type->value.c_str());
    std::vector<LdapValue> vals;
    for (const auto& v : set->children) {
      if (v->tag() != 0x04) return kLdapResponseFormat;
      LdapValue lv{reinterpret_cast<const std::uint8_t*>(v->value.data()), static_cast<std::int32_t>(v->value.size())};
      // Text is converted only if it holds no zero byte, and the result is used only if it is
      // shorter than the UTF-8 form. Plain ASCII keeps its length and stays unconverted; three
      // Cyrillic letters shrink from 6 bytes to 3 in a Cyrillic code page.
      if (text && !v->value.empty() && v->value.find('\0') == std::string::npos) {
        auto ansi = std::make_unique<std::string>(to_ansi(v->value));
        if (!ansi->empty() && ansi->size() < v->value.size()) {
          lv = {reinterpret_cast<const std::uint8_t*>(ansi->c_str()), static_cast<std::int32_t>(ansi->size())};
          // Moving the unique_ptr leaves the string object where it is, so the c_str() pointer
          // taken above stays valid even for a short text stored inside the object.
          converted.push_back(std::move(ansi));
        }
      }
      vals.push_back(lv);
    }
    // An empty value closes each array and is not counted in value_count. The attribute array is
    // closed in the same way below.
    vals.push_back(LdapValue{});
    LdapAttribute at;
    at.type = type->value.c_str();
    at.value_count = static_cast<std::int32_t>(vals.size() - 1);
    attrs.push_back(at);
    values.push_back(std::move(vals));
  }
  attrs.push_back(LdapAttribute{});
  entry_values_ = std::move(values);
  converted_values_ = std::move(converted);
  entries = std::move(attrs);
  // Only real attributes get a values pointer: entry_values_ is one shorter than entries, which
  // also holds the closing element.
  for (size_t i = 0; i < entry_values_.size(); ++i) entries[i].values = entry_values_[i].data();
  // An entry without attributes is still a success, with a null pointer and a count of 0.
  if (out) *out = entries.size() > 1 ? entries.data() : nullptr;
  if (count) *count = static_cast<int>(entries.size() - 1);
  return 0;
}

void TLDAPCLIENT::take_reference() {
  // The count is reset first, so an answer without usable texts does not leave old referrals
  // behind. Texts beyond kLdapMaxReferrals are dropped.
  referral_count = 0;
  Asn1Node* op = child(search_response.Root(), 1);
  if (!op) return;
  for (const auto& c : op->children) {
    if (referral_count == kLdapMaxReferrals) break;
    if (c->tag() == 0x04 && c->length > 0) referrals[referral_count++] = c->value.c_str();
  }
}

// Reads one entry with a base search, scope 0, and waits for the whole exchange. The caller's
// outputs are filled only after the closing answer has arrived with result 0.
int TLDAPCLIENT::ReadEntry(const char* base, const char* attributes, int types_only, const std::uint8_t* filter,
                           LdapAttribute** out, int* count) {
  LdapBusy busy(*this);
  if (out) *out = nullptr;
  if (count) *count = 0;
  if (int r = build_search(base, 0, 0, attributes, types_only, filter, 0, 0)) return r;
  if (int r = send_request()) return r;
  pending_search_ = message_id;
  int r = receive(search_response);
  // The first answer has to be an entry. A search that closes with 0 at this point found nothing,
  // which is reported as kLdapNoSuchObject.
  if (r != kLdapSearchInProgress) {
    if (r == kLdapReference) take_reference();
    if (pending_search_) abandon_pending_search();
    return r == 0 ? kLdapNoSuchObject : r;
  }
  LdapAttribute* e = nullptr;
  int n = 0;
  if ((r = take_entry(&e, &n)) != 0) {
    abandon_pending_search();
    return r;
  }
  // The closing answer goes into response, because search_response still holds the bytes that the
  // entry points to.
  r = receive(response);
  if (r != 0) {
    // More than one answer: the rest of the search is not wanted.
    if (pending_search_) abandon_pending_search();
    return r;
  }
  if (out) *out = e;
  if (count) *count = n;
  return 0;
}

// Only sends the request: 0 means it is on its way. The answers are then fetched one at a time
// with NextResult.
int TLDAPCLIENT::Search(const char* base, int scope, int deref, const char* attributes, int types_only,
                        const std::uint8_t* filter, int size_limit, int time_limit) {
  LdapBusy busy(*this);
  if (int r = build_search(base, scope, deref, attributes, types_only, filter, size_limit, time_limit)) return r;
  if (int r = send_request()) return r;
  pending_search_ = message_id;
  return 0;
}

// Returns kLdapSearchInProgress with each entry and any other code when there is none, 0 being the
// normal end. The caller repeats the call while the code is kLdapSearchInProgress.
int TLDAPCLIENT::NextResult(LdapAttribute** out, int* count) {
  LdapBusy busy(*this);
  if (out) *out = nullptr;
  if (count) *count = 0;
  const int r = receive(search_response);
  if (r == kLdapSearchInProgress) {
    if (int t = take_entry(out, count)) return t;
    return kLdapSearchInProgress;
  }
  if (r == kLdapReference) take_reference();
  return r;
}

// Gives up the request with the current message number. LDAP sends no answer to an abandon, so 0
// says only that it was sent.
int TLDAPCLIENT::Abandon() {
  LdapBusy busy(*this);
  const std::int32_t target = message_id;
  if (int r = send_abandon(target)) return r;
  if (pending_search_ == target) pending_search_ = 0;
  note_abandoned(target);
  return 0;
}

// --- paged search -----------------------------------------------------------

PagedSearch* TLDAPCLIENT::find_paged(PagedSearch* handle) {
  // The handle is looked up by address and not read, so one that has been ended is reported as
  // unknown.
  if (!handle) return nullptr;
  for (const auto& p : paged_)
    if (p.get() == handle) return handle;
  return nullptr;
}

int TLDAPCLIENT::PagedSearchStart(PagedSearch** handle, const char* base, int scope, int deref,
                                  const char* attributes, int types_only, const std::uint8_t* filter, int size_limit,
                                  int time_limit, int page_size, int automatic) {
  LdapBusy busy(*this);
  if (!handle) return kLdapSearchHandle;
  *handle = nullptr;
  if (int r = build_search(base, scope, deref, attributes, types_only, filter, size_limit, time_limit)) return r;
  auto h = std::make_unique<PagedSearch>();
  // The request is saved in encoded form, since the request tree is rebuilt for other calls. Its
  // message number is old by the next page and gets replaced in request_page.
  h->saved_request = request.Encoded();
  h->page_size = page_size;
  h->automatic = automatic != 0;
  const auto value = paged_value(page_size, {});
  SetControl(kLdapPagedOid, 1, value.data(), static_cast<int>(value.size()));
  if (int r = send_request()) return r;
  pending_search_ = message_id;
  h->state = kPagedRunning;
  *handle = h.get();
  // The client owns the search from here on, and the handle is valid until PagedSearchEnd. On the
  // earlier returns the local pointer frees it and the caller's handle stays null.
  paged_.push_back(std::move(h));
  return 0;
}

int TLDAPCLIENT::request_page(PagedSearch* h, int size, const char* attributes) {
  const auto value = paged_value(size, h->cookie);
  raise_message_id();
  asn1_delete(&request, 0, ASN1_PATH_END);
  std::int32_t id = message_id;
  // Restores the saved search and renews its number. The new number goes in at position 1 and the
  // old one at 0 is then deleted: [old, operation] becomes [old, new, operation], then [new,
  // operation].
  if (asn1_parse(&request, h->saved_request.data(), static_cast<int>(h->saved_request.size()), ASN1_PATH_END) ||
      request.Root()->children.size() < 2 || asn1_insert(&request, 0x02, 4, &id, 1, ASN1_PATH_END) ||
      asn1_delete(&request, 0, 0, ASN1_PATH_END)) {
    asn1_delete(&request, 0, ASN1_PATH_END);
    return kLdapRequest;
  }
  // Another attribute list replaces child 7, the last of the eight search fields. saved_request is
  // not changed, so the new list holds for this page only.
  if (attributes) {
    Asn1Node* op = child(request.Root(), 1);
    if (!op || op->children.size() != 8 || asn1_delete(&request, 0, 1, 7, ASN1_PATH_END) ||
        asn1_add(&request, 0x30, 0, nullptr, 1, ASN1_PATH_END)) {
      asn1_delete(&request, 0, ASN1_PATH_END);
      return kLdapRequest;
    }
    for (const auto& a : ldap_attribute_list(attributes))
      asn1_add(&request, 0x04, static_cast<int>(a.size()), a.data(), 1, 7, ASN1_PATH_END);
  }
  SetControl(kLdapPagedOid, 1, value.data(), static_cast<int>(value.size()));
  expected_response = 0x65;
  if (int r = send_request()) return r;
  pending_search_ = message_id;
  h->state = kPagedRunning;
  return 0;
}

int TLDAPCLIENT::read_cookie(std::vector<std::uint8_t>& cookie) {
  const LdapControl* found = nullptr;
  // The first control with the paged OID counts. A server that sent none gives
  // kLdapControlNotFound, which PagedSearchNext passes on.
  for (const auto& c : response_controls)
    if (c.oid && std::strcmp(c.oid, kLdapPagedOid) == 0) {
      found = &c;
      break;
    }
  if (!found) return kLdapControlNotFound;
  TASN1 v(0x30);
  if (!found->value || found->value_length <= 0 || v.CheckDer(found->value, found->value_length) != 0 ||
      asn1_parse(&v, found->value, found->value_length, ASN1_PATH_END) != 0)
    return kLdapResponseFormat;
  Asn1Node* root = v.Root();
  if (root->tag() != 0x30 || root->children.size() != 2 || root->children[0]->tag() != 0x02 ||
      root->children[1]->tag() != 0x04)
    return kLdapResponseFormat;
  // Only the cookie is taken; the size in the first child is not used.
  const std::string& c = root->children[1]->value;
  cookie.assign(c.begin(), c.end());
  return 0;
}

// Fetches the next entry of a paged search. With page size 2, five matches and manual paging, the
// caller gets two entries, then 0 with done 0, again two entries and 0, then one entry and 0 with
// done 1.
int TLDAPCLIENT::PagedSearchNext(PagedSearch* handle, LdapAttribute** out, int* count, int* done,
                                 const char* attributes) {
  LdapBusy busy(*this);
  if (out) *out = nullptr;
  if (count) *count = 0;
  if (done) *done = 0;
  PagedSearch* h = find_paged(handle);
  if (!h) return kLdapSearchHandle;
  if (h->state == kPagedFinished) return kLdapSearchFinished;
  // In manual mode the next page is requested only by the call after a page end. This is also
  // where the caller's attributes take effect; automatic mode ignores them.
  if (!h->automatic && h->state == kPagedPageEnd)
    if (int r = request_page(h, h->page_size, attributes)) return r;
  for (int pages = 0;; ++pages) {
    int r = receive(search_response);
    if (r == kLdapSearchInProgress) {
      if (int t = take_entry(out, count)) return t;
      h->state = kPagedEntry;
      return kLdapSearchInProgress;
    }
    if (r == kLdapReference) take_reference();
    if (r != 0) return r;
    // The closing answer of a page came with result 0; its cookie decides whether more pages
    // follow. An empty cookie marks the last page.
    std::vector<std::uint8_t> cookie;
    if (int c = read_cookie(cookie)) return c;
    h->cookie = std::move(cookie);
    if (h->cookie.empty()) {
      h->state = kPagedFinished;
      if (done) *done = 1;
      return 0;
    }
    if (!h->automatic) {
      h->state = kPagedPageEnd;
      return 0;
    }
    // Automatic: the next page at once; an empty page is passed over.
    if (pages >= kMaxEmptyPages) return kLdapResponseFormat;
    if (int s = request_page(h, h->page_size, nullptr)) return s;
  }
}

int TLDAPCLIENT::PagedSearchEnd(PagedSearch* handle) {
  LdapBusy busy(*this);
  PagedSearch* h = find_paged(handle);
  if (!h) return kLdapSearchHandle;
  // The last call returned an entry, so more answers of this page may still be waiting. The caller
  // has to read to the end of the page first.
  if (h->state == kPagedEntry) return kLdapSearchInProgress;
  // Size 0 with the current cookie asks the server to release the search. If the request cannot be
  // sent, the handle stays valid.
  if (int r = request_page(h, 0, nullptr)) return r;
  const int r = receive(search_response);
  if (r == kLdapSearchInProgress || r == kLdapReference) abandon_pending_search();
  // The handle is removed whatever the server answered, so the caller must not use it after this
  // point.
  for (auto it = paged_.begin(); it != paged_.end(); ++it)
    if (it->get() == h) {
      paged_.erase(it);
      break;
    }
  return r;
}

// --- changes ----------------------------------------------------------------

int TLDAPCLIENT::build_changes(int tag, const char* dn, const LdapModItem* items, int count, bool modify) {
  // All arguments are checked before the message number is raised or the request is cleared. An
  // item may have no values, but each value given must have at least one byte.
  if (!dn || !*dn) return kLdapDnEmpty;
  if (count > 0 && !items) return kLdapEmptyAttribute;
  for (int i = 0; i < count; ++i) {
    if (!items[i].type || !*items[i].type) return kLdapEmptyAttribute;
    if (items[i].value_count > 0 && !items[i].values) return kLdapEmptyValue;
    for (int j = 0; j < items[i].value_count; ++j)
      if (!items[i].values[j].bytes || items[i].values[j].length <= 0) return kLdapEmptyValue;
  }
  raise_message_id();
  asn1_delete(&request, 0, ASN1_PATH_END);
  const std::string name = to_utf8(dn);
  asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
  asn1_add(&request, tag, 0, nullptr, ASN1_PATH_END);
  asn1_add(&request, 0x04, static_cast<int>(name.size()), name.data(), 1, ASN1_PATH_END);
  asn1_add(&request, 0x30, 0, nullptr, 1, ASN1_PATH_END);
  for (int i = 0; i < count; ++i) {
    const LdapModItem& it = items[i];
    asn1_add(&request, 0x30, 0, nullptr, 1, 1, ASN1_PATH_END);
    // The path leads to item i in the list of the operation. For a modify the item holds an
    // operation code and an inner sequence, so the path gets one more step. The values of item 2
    // end up under 1,1,2,1 for an add and 1,1,2,1,1 for a modify.
    std::vector<int> path = {1, 1, i};
    if (modify) {
      const std::uint8_t operation = static_cast<std::uint8_t>(it.operation & 0xFF);
      asn1_add_at(request, 0x0A, 1, &operation, path);
      asn1_add_at(request, 0x30, 0, nullptr, path);
      path.push_back(1);
    }
    asn1_add_at(request, 0x04, static_cast<int>(std::strlen(it.type)), it.type, path);
    asn1_add_at(request, 0x31, 0, nullptr, path);
    path.push_back(1);
    const bool text = ldap_is_text_attribute(it.type);
    for (int j = 0; j < it.value_count; ++j) {
      const LdapValue& v = it.values[j];
      if (text) {
        // The view carries the length, so the caller's value needs no closing zero. UTF-8 can be
        // longer than the source, hence the size of the converted text.
        const std::string u = to_utf8(std::string_view(reinterpret_cast<const char*>(v.bytes), v.length));
        asn1_add_at(request, 0x04, static_cast<int>(u.size()), u.data(), path);
      } else {
        asn1_add_at(request, 0x04, v.length, v.bytes, path);
      }
    }
  }
  return 0;
}

int TLDAPCLIENT::Add(const char* dn, const LdapModItem* items, int count) {
  LdapBusy busy(*this);
  if (int r = build_changes(0x68, dn, items, count, false)) return r;
  expected_response = 0x69;
  if (int r = send_request()) return r;
  return receive(response);
}

int TLDAPCLIENT::Modify(const char* dn, const LdapModItem* items, int count) {
  LdapBusy busy(*this);
  if (int r = build_changes(0x66, dn, items, count, true)) return r;
  expected_response = 0x67;
  if (int r = send_request()) return r;
  return receive(response);
}

int TLDAPCLIENT::Delete(const char* dn) {
  LdapBusy busy(*this);
  if (!dn || !*dn) return kLdapDnEmpty;
  raise_message_id();
  asn1_delete(&request, 0, ASN1_PATH_END);
  const std::string name = to_utf8(dn);
  asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
  // The DN is itself the content of the delete request, with no inner fields, so the tag is a
  // primitive one.
  asn1_add(&request, 0x4A, static_cast<int>(name.size()), name.data(), ASN1_PATH_END);
  expected_response = 0x6B;
  if (int r = send_request()) return r;
  return receive(response);
}

int TLDAPCLIENT::Compare(const char* dn, const char* attribute, const void* value, int length) {
  LdapBusy busy(*this);
  if (!attribute || !*attribute) return kLdapEmptyAttribute;
  if (!value || length <= 0) return kLdapEmptyValue;
  if (!dn || !*dn) return kLdapDnEmpty;
  raise_message_id();
  asn1_delete(&request, 0, ASN1_PATH_END);
  const std::string name = to_utf8(dn);
  asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
  asn1_add(&request, 0x6E, 0, nullptr, ASN1_PATH_END);
  asn1_add(&request, 0x04, static_cast<int>(name.size()), name.data(), 1, ASN1_PATH_END);
  asn1_add(&request, 0x30, 0, nullptr, 1, ASN1_PATH_END);
  asn1_add(&request, 0x04, static_cast<int>(std::strlen(attribute)), attribute, 1, 1, ASN1_PATH_END);
  // The value is sent as given, without conversion to UTF-8, for text attributes such as cn as
  // well.
  asn1_add(&request, 0x04, length, value, 1, 1, ASN1_PATH_END);
  expected_response = 0x6F;
  if (int r = send_request()) return r;
  return receive(response);
}

int TLDAPCLIENT::Extended(const char* oid, const void* value, int length, char* name_buffer,
                          const std::uint8_t** value_out, int* length_out) {
  LdapBusy busy(*this);
  if (!oid || !*oid) return kLdapOidEmpty;
  raise_message_id();
  asn1_delete(&request, 0, ASN1_PATH_END);
  asn1_add(&request, 0x02, 4, &message_id, ASN1_PATH_END);
  asn1_add(&request, 0x77, 0, nullptr, ASN1_PATH_END);
  asn1_add(&request, 0x80, static_cast<int>(std::strlen(oid)), oid, 1, ASN1_PATH_END);
  if (value && length > 0) asn1_add(&request, 0x81, length, value, 1, ASN1_PATH_END);
  expected_response = 0x78;
  if (int r = send_request()) return r;
  // The answer goes into search_response, and value_out points into that tree. The caller has to
  // use or copy the value before the next answer is read there. If this step fails, the outputs
  // are left untouched.
  if (int r = receive(search_response)) return r;
  if (name_buffer) name_buffer[0] = 0;
  if (value_out) *value_out = nullptr;
  if (length_out) *length_out = 0;
  Asn1Node* op = child(search_response.Root(), 1);
  std::vector<Asn1Node*> extra;
  // The first three children are result code, DN and message. A fourth may be the name or the
  // value, so the tag decides; with five, both are present.
  if (op->children.size() == 4) extra = {child(op, 3)};
  if (op->children.size() == 5) extra = {child(op, 4), child(op, 3)};
  for (Asn1Node* e : extra) {
    if (e->tag() == 0x8A) {
      // The caller's buffer holds kLdapNameBuffer bytes.
      if (e->value.size() >= static_cast<size_t>(kLdapNameBuffer)) return kLdapExtensionFormat;
      if (name_buffer) std::memcpy(name_buffer, e->value.c_str(), e->value.size() + 1);
    } else if (e->tag() == 0x8B) {
      if (value_out) *value_out = reinterpret_cast<const std::uint8_t*>(e->value.data());
      if (length_out) *length_out = static_cast<int>(e->value.size());
    } else {
      return kLdapExtensionFormat;
    }
  }
  return 0;
}

// --- controls ---------------------------------------------------------------

int TLDAPCLIENT::SetControl(const char* oid, int critical, const void* value, int length) {
  // A null OID removes all controls set so far; any other call appends one more. The paged search
  // adds its own control through here as well.
  if (!oid) {
    asn1_delete(&controls, 0, ASN1_PATH_END);
    return 0;
  }
  // The number of controls before the add is the position of the new one: with two present, the
  // next gets index 2.
  const int index = static_cast<int>(controls.Root()->children.size());
  const std::uint8_t flag = critical ? 0x01 : 0x00;
  asn1_add(&controls, 0x30, 0, nullptr, ASN1_PATH_END);
  asn1_add(&controls, 0x04, static_cast<int>(std::strlen(oid)), oid, index, ASN1_PATH_END);
  asn1_add(&controls, 0x01, 1, &flag, index, ASN1_PATH_END);
  // A missing value or a negative length still adds the field, as an empty string.
  asn1_add(&controls, 0x04, value ? (length > 0 ? length : 0) : 0, value, index, ASN1_PATH_END);
  return 0;
}

int TLDAPCLIENT::GetControlCount() { return static_cast<int>(response_controls.size()); }

int TLDAPCLIENT::GetControl(int index, const char** oid, int* critical, const std::uint8_t** value, int* length) {
  // With no controls at all, any index gives kLdapControlsAbsent; kLdapControlIndex means that
  // there are some, but not at this position.
  if (response_controls.empty()) return kLdapControlsAbsent;
  if (index < 0 || static_cast<size_t>(index) >= response_controls.size()) return kLdapControlIndex;
  const LdapControl& c = response_controls[static_cast<size_t>(index)];
  if (oid) *oid = c.oid;
  if (critical) *critical = c.critical ? 1 : 0;
  if (value) *value = c.value;
  if (length) *length = c.value_length;
  return 0;
}

}  // namespace quenby

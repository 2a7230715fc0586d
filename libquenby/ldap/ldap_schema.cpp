// The subschema of TLDAPCLIENT: its timestamp, reading and keeping the
// schema attributes, and parsing them with the OpenLDAP schema parser.
#include <ldap_schema.h>

#include <cstdio>
#include <cstring>

#include "core/code_pages.h"
#include "core/time_text.h"
#include "ldap/ldap_client.h"
#include "ldap/ldap_internal.h"

namespace quenby {

namespace {

// One comma-separated list, passed to ReadEntry as it stands. ParseSchema tests names against its
// own table kKinds, so a name added here alone would be loaded but passed over when parsing.
constexpr char kSchemaAttributes[] =
    "attributeTypes,objectClasses,matchingRules,matchingRuleUse,dITStructureRules,dITContentRules,nameForms,"
    "ldapSyntaxes";

// Null entries do occur, because ParseSchema stores a null for a definition that did not parse.
// Clearing the vector makes a second release harmless.
template <class T, class F>
void free_all(std::vector<T*>& v, F fn) {
  for (T* p : v)
    if (p) fn(p);
  v.clear();
}

}  // namespace

// Each list is paired with libldap's own free function for its type, since a parsed definition
// owns nested strings and lists that a plain free would leak.
void ldap_schema_release(LdapSchema& s) {
  free_all(s.attribute_types, ldap_attributetype_free);
  free_all(s.object_classes, ldap_objectclass_free);
  free_all(s.matching_rules, ldap_matchingrule_free);
  free_all(s.matching_rule_uses, ldap_matchingruleuse_free);
  free_all(s.structure_rules, ldap_structurerule_free);
  free_all(s.content_rules, ldap_contentrule_free);
  free_all(s.name_forms, ldap_nameform_free);
  free_all(s.syntaxes, ldap_syntax_free);
}

// Asks the root entry (empty DN) where the server keeps its schema. A missing entry and an entry
// without a value both give kLdapSchemaNoSuch, and dn is written on success only.
int TLDAPCLIENT::find_subschema(std::string& dn) {
  LdapAttribute* e = nullptr;
  int n = 0;
  const int r = ReadEntry("", "subschemaSubentry", 0, nullptr, &e, &n);
  if (r == kLdapNoSuchObject) return kLdapSchemaNoSuch;
  if (r != 0) return r;
  if (!e || n < 1 || e[0].value_count < 1) return kLdapSchemaNoSuch;
  // The value is UTF-8; ReadEntry takes 8-bit text.
  dn = to_ansi(std::string(reinterpret_cast<const char*>(e[0].values[0].bytes),
                           static_cast<size_t>(e[0].values[0].length)));
  return 0;
}

// The caller's buffer must hold kLdapTimestampBuffer bytes. With a null text the call still checks
// that a timestamp exists and fits.
int TLDAPCLIENT::GetSchemaTimestamp(char* text) {
  LdapBusy busy(*this);
  std::string dn;
  if (int r = find_subschema(dn)) return r;
  LdapAttribute* e = nullptr;
  int n = 0;
  const int r = ReadEntry(dn.c_str(), "modifyTimestamp", 0, nullptr, &e, &n);
  if (r == kLdapNoSuchObject) return kLdapSchemaNoSuch;
  if (r != 0) return r;
  if (!e || n < 1 || e[0].value_count < 1) return kLdapSchemaNoSuch;
  const LdapValue& v = e[0].values[0];
  // A value exactly as long as the buffer is refused too, because the terminating zero needs the
  // last byte.
  if (v.length >= kLdapTimestampBuffer) return kLdapSchemaTime;
  if (text) {
    std::memcpy(text, v.bytes, static_cast<size_t>(v.length));
    text[v.length] = 0;
  }
  return 0;
}

int TLDAPCLIENT::GetSchemaTime(std::time_t* time_out) {
  char text[kLdapTimestampBuffer];
  if (int r = GetSchemaTimestamp(text)) return r;
  // The six numbers serve as a shape test only. The conversion below works on the first 14
  // characters, so a value with a fraction or a numeric offset fails on its length and gives
  // kLdapSchemaTime.
  int f[6];
  if (std::strlen(text) != 15 ||
      std::sscanf(text, "%04d%02d%02d%02d%02d%02d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
    return kLdapSchemaTime;
  const auto t = asn1_time_to_time64(std::string_view(text, 14));
  if (!t) return kLdapSchemaTime;
  if (time_out) *time_out = static_cast<std::time_t>(*t);
  return 0;
}

int TLDAPCLIENT::LoadSchema() {
  LdapBusy busy(*this);
  // The old schema goes before the server is asked, so after any failure below schema_loaded is
  // false and GetSchemaBuffer and ParseSchema refuse to work on stale data.
  asn1_delete(&schema, 0, ASN1_PATH_END);
  schema_loaded = false;
  std::string dn;
  if (int r = find_subschema(dn)) return r;
  LdapAttribute* e = nullptr;
  int n = 0;
  const int r = ReadEntry(dn.c_str(), kSchemaAttributes, 0, nullptr, &e, &n);
  if (r == kLdapNoSuchObject) return kLdapSchemaNoSuch;
  if (r != 0) return r;
  if (!e || n < 1 || e[0].value_count < 1) return kLdapSchemaNoSuch;
  // This path picks the attribute list out of the response. It is kept in encoded form and parsed
  // again as a tree of its own, which gives ParseSchema the attribute sequence as its root.
  const int path[] = {1, 1};
  const auto list = search_response.Encoded(path);
  if (list.empty() || asn1_parse(&schema, list.data(), static_cast<int>(list.size()), ASN1_PATH_END) != 0) {
    asn1_delete(&schema, 0, ASN1_PATH_END);
    return kLdapSchemaFormat;
  }
  schema_loaded = true;
  return 0;
}

// Loads a schema without asking the server, for example one saved from GetSchemaBuffer. The
// previous schema is dropped even when the new bytes are refused, and the encoding is checked
// before a tree is built from it.
int TLDAPCLIENT::LoadSchemaFromBuffer(const std::uint8_t* bytes, int length) {
  asn1_delete(&schema, 0, ASN1_PATH_END);
  schema_loaded = false;
  if (!bytes || length <= 0 || schema.CheckDer(bytes, length) != 0 ||
      asn1_parse(&schema, bytes, length, ASN1_PATH_END) != 0) {
    asn1_delete(&schema, 0, ASN1_PATH_END);
    return kLdapSchemaLoaded;
  }
  schema_loaded = true;
  return 0;
}

// length is only written, never read as a capacity. Call first with a null buffer to learn the
// size, then again with that many bytes.
int TLDAPCLIENT::GetSchemaBuffer(std::uint8_t* buffer, int* length) {
  if (!schema_loaded) return kLdapSchemaNotLoaded;
  int size = 0;
  asn1_size(&schema, &size, ASN1_PATH_END);
  if (length) *length = size;
  if (buffer) asn1_encode(&schema, buffer, ASN1_PATH_END);
  return 0;
}

int TLDAPCLIENT::ParseSchema(LdapSchema** out, int* parser_code, const char** parser_position) {
  if (parser_code) *parser_code = 0;
  if (parser_position) *parser_position = nullptr;
  if (!schema_loaded) return kLdapSchemaNotLoaded;
  // The client owns the record, and the next call replaces it, so a pointer handed out earlier is
  // then no longer valid.
  schema_record = std::make_unique<LdapSchema>();
  LdapSchema& s = *schema_record;
  Asn1Node* root = schema.Root();
  // Expected shape: a sequence (0x30) of attributes, each a sequence of a name (0x04) and a set
  // (0x31) of octet strings. A break in it ends the parse with out unwritten.
  if (root->tag() != 0x30) return kLdapSchemaFormat;
  for (const auto& a : root->children) {
    if (a->tag() != 0x30 || a->children.size() < 2) return kLdapSchemaFormat;
    Asn1Node* name = a->children[0].get();
    Asn1Node* set = a->children[1].get();
    if (name->tag() != 0x04 || set->tag() != 0x31) return kLdapSchemaFormat;
    const std::string& kind = name->value;
    static const char* const kKinds[] = {"attributeTypes",    "objectClasses",   "matchingRules", "matchingRuleUse",
                                         "dITStructureRules", "dITContentRules", "nameForms",     "ldapSyntaxes"};
    bool known = false;
    for (const char* k : kKinds) known = known || kind == k;
    if (!known) continue;  // another attribute: passed over, whatever its values
    for (const auto& v : set->children) {
      if (v->tag() != 0x04) return kLdapResponseFormat;
      const char* text = v->value.c_str();
      int code = 0;
      const char* where = nullptr;
      bool ok = true;
      // A null is stored as well, so a list keeps one element per value and a reader of the lists
      // must test for null.
      auto keep = [&](auto* parsed, auto& list) {
        list.push_back(parsed);
        ok = parsed != nullptr;
      };
      if (kind == "attributeTypes")
        keep(ldap_str2attributetype(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.attribute_types);
      else if (kind == "objectClasses")
        keep(ldap_str2objectclass(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.object_classes);
      else if (kind == "matchingRules")
        keep(ldap_str2matchingrule(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.matching_rules);
      else if (kind == "matchingRuleUse")
        keep(ldap_str2matchingruleuse(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.matching_rule_uses);
      else if (kind == "dITStructureRules")
        keep(ldap_str2structurerule(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.structure_rules);
      else if (kind == "dITContentRules")
        keep(ldap_str2contentrule(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.content_rules);
      else if (kind == "nameForms")
        keep(ldap_str2nameform(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.name_forms);
      else
        keep(ldap_str2syntax(text, &code, &where, LDAP_SCHEMA_ALLOW_NONE), s.syntaxes);
      // A definition that fails does not stop the loop or change the return value. With several
      // failures the last one is reported, and its position points into the loaded schema, so it
      // lasts only until that is replaced.
      if (!ok) {
        // For a definition that ends early libldap points one byte past the
        // value; a caller that prints the position must stay inside it.
        const char* end = text + v->value.size();
        // end is the address of the terminating zero: for a 40-byte value the largest offset
        // reported is 40.
        if (where && (where < text || where > end)) where = end;
        if (parser_code) *parser_code = code;
        if (parser_position) *parser_position = where;
      }
    }
  }
  if (out) *out = schema_record.get();
  return 0;
}

}  // namespace quenby

// Distinguished names as texts: 'C=RU;O=Org;CN=Name', 'cn=Name,o=Org,c=RU'
// and '/C=RU/O=Org/CN=Name' parsed into a DnNode (components root first),
// printed back in directory form, matched against a base for a search
// scope, and converted to dotted, address and file-name-safe forms.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace quenby {

constexpr int kDnMaxComponents = 32;
// Marker of a node whose codes belong to the long name table.
constexpr const char kDnExtMarker[] = "$_ext_$";

struct DnNode {
  char codes[kDnMaxComponents + 1] = {};  // one attribute code per component
  std::array<std::string, kDnMaxComponents> values;
  std::array<std::unique_ptr<DnNode>, kDnMaxComponents> nested;  // multi-valued RDNs
  int count = 0;
  std::string marker;  // empty: none
};

// 0, or 1 no node, 2 more than 32 components, 3 a component without "=",
// 4 an empty name or value, 5 nothing left after leading blanks. After a
// failure the node may hold part of the components.
int dn_parse(const char* text, DnNode* node);      // short name table
int dn_parse_ext(const char* text, DnNode* node);  // long table and aliases
void dn_free(DnNode* node);

// Directory-form text, leaf first. The buffer holds the matching length
// plus one byte (plus the extra of a separator longer than one character).
// Null when a code has no name in the node's table.
char* dn_to_text(const DnNode* node, char* out);
char* dn_to_text_sep(const DnNode* node, const char* sep, char* out);
char* dn_to_text_multi(const DnNode* node, char* out);
char* dn_to_text_multi_sep(const DnNode* node, const char* sep, char* out);
int dn_text_length(const DnNode* node);
int dn_text_length_multi(const DnNode* node);
// Attribute name (null when the table has none) and value of a component:
// 0, 1 null argument, 2 position out of range.
int dn_get_component(const DnNode* node, int position, const char** name, const char** value);

// 1 when `dn` lies within `base` for scope 0 (base), 1 (one level) or 2
// (subtree); base values are glob patterns. 0 otherwise.
int dn_match(const char* dn, const char* base, int scope);
// Case-sensitive glob: "*", "?", "[set]", "[!set]"/"[^set]" with ranges.
// Runs in time proportional to pattern length times text length.
int glob_match(const char* pattern, const char* text);

// Secondary conversions: each writes into `out` of `size` bytes and returns
// it, or null on failure or when the result does not fit.
char* dn_last_value(const DnNode* node, char* out, std::size_t size);
char* dn_parent_value(const DnNode* node, char* out, std::size_t size);
const char* dn_leaf_value_ref(const DnNode* node);
char* dn_to_dotted(const DnNode* node, char* out, std::size_t size);
char* dn_to_address(const DnNode* node, char* out, std::size_t size);
char* address_text_to_dn(const char* address, char* out, std::size_t size);
char* dn_to_file_name(const DnNode* node, char kind, char* out, std::size_t size);
// kind 1: direct children, kind 2: the whole subtree.
char* dn_file_pattern(const DnNode* node, char kind_letter, int kind, char* out, std::size_t size);
char* file_name_to_dn(const char* file_name, char* out, std::size_t size);
char* file_name_to_dotted(const char* file_name, char* out, std::size_t size);
char* dn_wildcard_pattern(const char* text, char kind, int keep_sets, char* out, std::size_t size);

// Text-level twins: parse with dn_parse, apply, free.
char* dn_text_to_file_name(const char* text, char kind, char* out, std::size_t size);
char* dn_text_file_pattern(const char* text, char kind_letter, int kind, char* out, std::size_t size);
char* dn_text_to_dotted(const char* text, char* out, std::size_t size);
char* dn_text_to_address(const char* text, char* out, std::size_t size);
char* dn_text_to_text_multi_sep(const char* text, const char* sep, char* out, std::size_t size);
char* dn_text_last_value(const char* text, char* out, std::size_t size);
char* dn_text_parent_value(const char* text, char* out, std::size_t size);
char* dn_text_common_name(const char* text, char* out, std::size_t size);

// The name of a code in the long (ext) or short table, or null.
const char* dn_code_name(char code, bool long_table);

}  // namespace quenby

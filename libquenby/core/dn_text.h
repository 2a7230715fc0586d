// Short DN texts "C=%s;O=%s;CN=%s": normalisation, names given as addresses
// or dotted names, the part-by-part comparison and a few derived forms.
//
// Keys (C=, O=, CN=) are recognised only at the start of a component (the
// text's start or after ";" or ",", blanks allowed between), and a name that
// holds one of these keys twice is never reduced and never compares equal:
// a value carrying ";O=..." must not stand in for a real component.
#pragma once
#include <string>
#include <string_view>

namespace quenby {

// Rewrites `text` (at most 511 characters) into "C=%s;O=%s;CN=%s" or
// "C=%s;O=%s" when its keys stand in another order; otherwise leaves it.
// The result is never longer than the text.
void dn_short_form(char* text);
std::string dn_short_form(std::string_view text);

// A name given as a DN text, a mail-style address or a dotted name
// ("ivanov.org.ru") to a short DN text in upper case. `out` must hold
// strlen(name) + 10 bytes. An empty name, or one longer than 639 characters
// once blanks are removed, gives the empty text. Returns out.
char* address_to_dn(const char* name, char* out);
std::string address_to_dn(std::string_view name);

// 0 when the two short DN texts name the same party; otherwise
// 10/11/12/13 (country), 20/21/22/23 (organisation), 30..34 (common name).
int dn_compare_parts(const char* first, const char* second);

// Digits and ASCII letters pass; any other byte becomes "#%02X". At most
// 1023 characters of output; `out` holds 1024 bytes. Returns out.
char* dn_hex_escape(const char* in, char* out);

// From "c=..;o=..;cn=.." (any case and order, "," or ";" between) the
// domain form ".cnlabels-reversed.o.c". 0, or 1..6 (see the source).
// `out` holds strlen(in) + 4 bytes.
int dn_to_domain_name(const char* in, char* out);
// Country, organisation and common name, each hex-escaped, joined by ".".
// 0 or 1. `out` holds 3 * strlen(in) + 4 bytes.
int dn_folder_name(const char* in, char* out);
// The label of `dn` directly below `base` ("MY" when they are equal), hex-
// escaped. 0 or 1. `out` holds 1024 bytes.
int dn_relative_name(const char* dn, const char* base, char* out);
// Blanks and one trailing ";" removed, the keys C=, O= and CN= in upper
// case; *forged is set when one of them appears twice.
std::string dn_compact(std::string_view text, bool* forged);

// "a.b.c" -> "c.b.a". `out` holds strlen(in) + 1 bytes. Returns out.
char* reverse_labels(const char* in, char* out);

}  // namespace quenby

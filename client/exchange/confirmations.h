// Delivery confirmations: the answer the client sends for a received
// message (TExchangeEngine::SendConfirmation) and the storing of a
// confirmation that arrives (TExchangeEngine::SaveConfToDB).
//
// Two kinds arrive. Text confirmations, which other clients send, carry the
// body below; they count only when the package's sender signed it and is
// the party the body names. Store-issued ones (type flag 0x20) carry a
// signed receipt block; it counts only when its signature verifies for its
// first signer. Either way the confirming party must be a recipient of a
// message this user sent, or the store server itself.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The body file, below the work folder; overwritten by each confirmation.
inline constexpr std::string_view kConfirmationBodyFile = "data\\files\\temp\\$$QuenbyBody$$.txt";
// The longest member read from a received confirmation.
inline constexpr size_t kConfirmationMemberMax = 8192;
// Longest reference and party a text confirmation may carry.
inline constexpr size_t kConfirmationReferensMax = 32;
inline constexpr size_t kConfirmationPartyMax = 255;

// The body: "Orbisk 2 : Pelmora5 confirmation\nFor : %s\nTime : %s %s\nRef :
// %s\nTimestamp : %u", without a final line feed.
std::string ConfirmationBody(std::string_view party, std::string_view date, std::string_view time,
                             std::string_view referens, uint32_t timestamp);

// What a text confirmation says.
struct TTextConfirmation {
  std::string party;     // "For", one trailing ";" dropped
  std::string referens;  // "Ref"
  uint32_t timestamp = 0;
};

// Parses a body line by line by its "Key : " prefixes. Empty when one of
// For, Time, Ref and Timestamp is missing, the time stamp is not an
// unsigned 32-bit decimal, the reference is empty or over 32 characters,
// or the party is empty or over 255 characters.
std::optional<TTextConfirmation> ParseConfirmationText(std::string_view body);

// The confirmation date a store receipt reports: 2 when its content holds
// "DELETE", else 1 when it holds "ERROR", else 0 (the package's creation
// time is taken then).
int32_t ReceiptConfirmationDate(std::string_view content);

// "temp.cms" in the folder (ending in "\"), or "temp<N>.cms" with the
// smallest N from 0 whose file does not exist.
std::string ConfirmationPackagePath(const std::string& temp_folder,
                                    const std::function<bool(const std::string&)>& exists);

// The confirmation may stand: the confirmed message was sent by this user
// (canonical forms of its send_from and the own name agree), and the
// confirming party is one of its recipients or the store server.
bool ConfirmationPartyAllowed(std::string_view party, std::string_view send_from, std::string_view own_name,
                              const std::vector<std::string>& recipients, std::string_view server_name);

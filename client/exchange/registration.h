// Registration of a package file as a stored message
// (TExchangeEngine::SaveFileToDB): the message's rows in the message
// database, the stored copy of the package in the message's own directory
// <work>data\files\<folder>\<yyyymmdd or 00000000>\<referens>\, its
// attachments beside it and, for a received message, the incoming filters.
// Every road that creates a message goes through it.
//
// Names from the package are checked before they reach the disk: a
// reference that is not 32 characters of the container alphabet leaves the
// message failed without a stored copy; a member name that is not one path
// component is handled as a member that cannot be extracted. Identical
// attachments give one reference, so a later message of the same folder and
// day shares the first one's directory: its files are not written again,
// and its package is kept as "<referens>.<id>.cms" when "<referens>.cms" is
// another row's.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rules/filters.h"

class TExchangeEngine;

// The member name of a package's detached signature.
inline constexpr std::string_view kSignatureMember = "PKCS7_MESSAGE_SIGNATURE.SGN";

// How long a registration waits for Ready before it gives up (milliseconds).
inline constexpr int64_t kRegistrationReadyWaitMs = 30 * 60 * 1000;

// The folder of a message row while its registration runs: no folder
// shows it. The registration writes the row here and files it into its
// folder only once its other rows and its files are in place, so a run
// that stops halfway leaves nothing that reads as a message.
inline constexpr int64_t kRegisteringParentId = -1;

// Removes the rows of registrations that never ended (a crash or a kill
// in the middle of one); their packages are registered again by whoever
// still holds them. Returns the number of messages undone.
int UndoUnfinishedRegistrations(TExchangeEngine& engine);

// The name a member is stored under in its message: its own name, or, when
// an earlier member of the message took that name (compared without
// regard to case), "stem (N).ext" with the smallest N from 2 that is free.
std::string DistinctMemberName(const std::string& name, const std::function<bool(const std::string&)>& used);

// The target of a filter copy: directory (ending in "\") + member name, or,
// when that is taken, name + "(" + referens + ")" + extension.
std::string FilterTargetPath(const std::string& directory, const std::string& member, const std::string& referens,
                             const std::function<bool(const std::string&)>& taken);

// The sender test of a filter list: both names lose one trailing ";", are
// brought to canonical form and upper-cased; a name that cannot be parsed
// matches nothing.
bool FilterSenderMatches(const std::string& sender, const std::string& list_dn);

// True when a filter item fires for a member of a message: either mask with
// a non-zero combination, both masks with 0; an empty mask never hits.
bool FilterItemFires(const Tfiltr_item& item, const std::string& member, const std::string& subject);

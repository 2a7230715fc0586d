// The handlers of the centre's service replies on the exchange engine:
// the delivery-status reply, the software-update reply and the
// address-book reply. The receive run reaches them only for a reply that
// passed its origin check (ServiceReplyOrigin). Each holds the database
// lock from its start to its end, copies the attachment it needs into
// data\files\temp\ through the engine's store and speaks through the
// engine's IExchangeUi; the main window and the window-less peer both call
// them from their IReceiveWindow overrides.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_engine.h"
#include "rules/address_book.h"

// The box caption of the handlers' messages.
inline constexpr char kServiceReplyCaption[] = "Pelmora5";
inline constexpr char kRestartText[] = "Изменения вступят в действие после перезапуска!";

// "Статус сообщения.txt": the delivery states into the Sent folder's
// records of the message asked about and into its row (streq, sttxt).
void WorkStateResp(TExchangeEngine& engine, const std::vector<std::string>& names, TRecord& record);

// The update list into engine.UpdateList (UpdatesArrived set), the registry
// template into the settings key, the client program and the library
// replaced (the old files kept in appDir\backup\<yyyymmdd>\), the setup
// program stored there.
void ApplyUpdate(TExchangeEngine& engine, const std::vector<std::string>& names, TRecord& record);

// Merges "Адресная книга.txt" into the book, saves it and reloads it
// (reload; the book's own LoadAB without one), then deletes the reply for
// good. A reply that is kept (empty, in use, unreadable) goes back to its
// folder's records.
void ImportBook(TExchangeEngine& engine, TAddressBook& book, std::unique_ptr<TRecord> record,
                const std::function<void()>& reload = {});

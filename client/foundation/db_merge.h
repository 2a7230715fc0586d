// Merging the message database that a run under the per-user virtual store
// kept into the application folder's database, row by row, at start-up.
#pragma once
#include <filesystem>

#include "foundation/migration_log.h"
#include "foundation/sqlite.h"

// Opens an existing database file on the binding (its Db), with the busy
// handler that waits 10 ms at a time. False when the file is missing or
// does not open; nothing is created.
bool OpenMigrationDB(Tsqlite& binding, const std::filesystem::path& file);

// Adds to `to` (HDBto) what it lacks of `from` (HDBfrom), in one
// transaction, never changing or deleting a row that was there: folders
// by name, messages by referens with their confirmations, signatures,
// files and recipients, archives by name and path. Folder ids are mapped
// by name, so messages go under the target's folder of their folder's
// name. Every step is logged. True when the transaction was committed.
bool MergeDatabase(Tsqlite& from, Tsqlite& to, const MigrationLog& log);

// The database step of the migration: binds SQLite from the application
// folder, opens both "data\db_pelmora.qdb" (side copy and application
// folder), logs the source's message count, merges and closes.
void MergeMigrationDatabases(const std::filesystem::path& side_copy, const std::filesystem::path& app_folder,
                             const MigrationLog& log);

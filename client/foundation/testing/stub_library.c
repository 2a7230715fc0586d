/* A library with the names of SQLite's and zlib's entry points, lacking the
   one named by WITHOUT_<name>: the binding's tests load it in place of the
   real library. Nothing here is ever called. */
#define ENTRY(name) __attribute__((visibility("default"))) int name(void) { return 0; }

#ifndef WITHOUT_sqlite3_sleep
ENTRY(sqlite3_sleep)
#endif
#ifndef WITHOUT_sqlite3_prepare_v2
ENTRY(sqlite3_prepare_v2)
#endif
#ifndef WITHOUT_sqlite3_backup_step
ENTRY(sqlite3_backup_step)
#endif
#ifndef WITHOUT_compress2
ENTRY(compress2)
#endif
ENTRY(sqlite3_close)
ENTRY(sqlite3_exec)
ENTRY(sqlite3_free)
ENTRY(sqlite3_open)
ENTRY(sqlite3_last_insert_rowid)
ENTRY(sqlite3_changes)
ENTRY(sqlite3_errcode)
ENTRY(sqlite3_errmsg)
ENTRY(sqlite3_step)
ENTRY(sqlite3_finalize)
ENTRY(sqlite3_prepare)
ENTRY(sqlite3_column_blob)
ENTRY(sqlite3_column_bytes)
ENTRY(sqlite3_column_double)
ENTRY(sqlite3_column_int)
ENTRY(sqlite3_column_text)
ENTRY(sqlite3_bind_parameter_count)
ENTRY(sqlite3_bind_blob)
ENTRY(sqlite3_bind_double)
ENTRY(sqlite3_bind_int)
ENTRY(sqlite3_bind_null)
ENTRY(sqlite3_bind_text)
ENTRY(sqlite3_extended_errcode)
ENTRY(sqlite3_extended_result_codes)
ENTRY(sqlite3_libversion)
ENTRY(sqlite3_threadsafe)
ENTRY(sqlite3_busy_handler)
ENTRY(sqlite3_open_v2)
ENTRY(sqlite3_backup_init)
ENTRY(sqlite3_backup_finish)
ENTRY(compress)
ENTRY(compressBound)
ENTRY(uncompress)

/* The exported interface of libquenby. Every export is extern "C"; texts
   are 8-bit Windows-1251 unless an export says otherwise. */
#ifndef QUENBY_H
#define QUENBY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QUENBY_EXTERN extern "C"
#else
#define QUENBY_EXTERN extern
#endif
#define QUENBY_API QUENBY_EXTERN __attribute__((visibility("default")))

/* Host integration: the function that dispatches the host's pending window
   messages. Long operations call it; without it they only wait. */
typedef void (*QMessagePumpProc)(void);
QUENBY_API void qSetMessagePump(QMessagePumpProc proc);

/* One file or directory of a listing (of a folder to be packed, or of an
   archive's members). The name and the list belong to the handle that gave
   them, until its next listing or its close. */
typedef struct CArchFileEntry {
  int32_t is_file;      /* 0 directory, 1 file */
  const char* name;     /* relative path with "\\" between levels */
  uint32_t stored_size; /* listing of a folder: the file's size; of an archive:
                           the member's stored length; to add from memory:
                           the number of data bytes */
  uint32_t size;        /* the file's size (uncompressed length) */
  uint32_t mode;        /* 0x4000 directory or 0x8000 file, plus permission bits */
  uint32_t modified;    /* seconds since 1970-01-01 UTC */
  uint32_t accessed;    /* seconds since 1970-01-01 UTC */
  uint32_t reserved;    /* 0 */
} CArchFileEntry;

/* Progress of an archive operation: called at the start of each member
   (done 0), after every 16384 bytes and at the member's end; a directory
   gives one call with size 0 and done 0. */
typedef void (*CArchProgressCallback)(void* user_data, const char* name, uint32_t size, uint32_t done);

#endif /* QUENBY_H */

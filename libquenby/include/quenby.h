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

#endif /* QUENBY_H */

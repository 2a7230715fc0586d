/*
 * Translates errno values and getaddrinfo results into Windows and Winsock numbers, mostly by a
 * linear search of two constant tables, each with its own fallback. The same errno can differ by
 * table: ECONNREFUSED becomes 2 through kWin but 10061 through kWsa, so the caller must pick the
 * function that suits the call that failed. The last error is kept per thread and changes only
 * through its two setters; the plain mapping functions leave it alone.
 */
#include "platform/errors.h"

#include <netdb.h>

#include <cerrno>

namespace platform {
namespace {

struct Pair {
  int from;
  unsigned to;
};

// Several errno values share a code (EACCES, EPERM and EISDIR all give 5), so the mapping cannot
// be reversed. Zero needs its row, or success would come out as the fallback 1.
constexpr Pair kWin[] = {
    {0, kErrorSuccess},         {ENOENT, kErrorFileNotFound},     {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles}, {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied}, {EPERM, kErrorAccessDenied},    {EISDIR, kErrorAccessDenied},
    {EROFS, kErrorWriteProtect},  {EBADF, kErrorInvalidHandle},   {ENOMEM, kErrorNotEnoughMemory},
    {EBUSY, kErrorBusy},          {ETXTBSY, kErrorSharingViolation}, {EWOULDBLOCK, kErrorLockViolation},
    {EEXIST, kErrorAlreadyExists}, {EINVAL, kErrorInvalidParameter}, {EPIPE, kErrorBrokenPipe},
    {ENOSPC, kErrorDiskFull},     {EDQUOT, kErrorDiskFull},       {ENAMETOOLONG, kErrorFilenameTooLong},
    {ENOTEMPTY, kErrorDirNotEmpty}, {ETIMEDOUT, kErrorTimeout},   {ENOSYS, kErrorInvalidFunction},
    {EOPNOTSUPP, kErrorNotSupported}, {ECANCELED, kErrorOperationAborted}, {ELOOP, kErrorInvalidName},
    {EILSEQ, kErrorInvalidName},  {ERANGE, kErrorInsufficientBuffer}, {ENXIO, kErrorFileNotFound},
    {ECONNREFUSED, kErrorFileNotFound}, {ENOTCONN, kErrorPipeNotConnected},
};

// There is no row for 0: wsa_error_from_errno answers it before the search. EPIPE and ECONNRESET
// both give 10054.
constexpr Pair kWsa[] = {
    {EINTR, kWsaEintr},           {EBADF, kWsaEbadf},             {EACCES, kWsaEacces},
    {EFAULT, kWsaEfault},         {EINVAL, kWsaEinval},           {EMFILE, kWsaEmfile},
    {EWOULDBLOCK, kWsaEwouldblock}, {EINPROGRESS, kWsaEinprogress}, {EALREADY, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock},     {EDESTADDRREQ, kWsaEdestaddrreq}, {EMSGSIZE, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype}, {ENOPROTOOPT, kWsaEnoprotoopt}, {EPROTONOSUPPORT, kWsaEprotonosupport},
    {EOPNOTSUPP, kWsaEopnotsupp}, {EAFNOSUPPORT, kWsaEafnosupport}, {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail}, {ENETDOWN, kWsaEnetdown}, {ENETUNREACH, kWsaEnetunreach},
    {ENETRESET, kWsaEnetreset},   {ECONNABORTED, kWsaEconnaborted}, {ECONNRESET, kWsaEconnreset},
    {EPIPE, kWsaEconnreset},      {ENOBUFS, kWsaEnobufs},         {EISCONN, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn},     {ESHUTDOWN, kWsaEshutdown},     {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused}, {EHOSTDOWN, kWsaEhostdown}, {EHOSTUNREACH, kWsaEhostunreach},
};

thread_local unsigned t_last_error = 0;

// The first matching row wins, so a second row for the same errno would have no effect.
template <size_t N>
unsigned look_up(const Pair (&table)[N], int err, unsigned fallback) {
  for (const Pair& p : table)
    if (p.from == err) return p.to;
  return fallback;
}

}  // namespace

unsigned win_error_from_errno(int err) { return look_up(kWin, err, kErrorInvalidFunction); }

unsigned wsa_error_from_errno(int err) { return err == 0 ? 0 : look_up(kWsa, err, kWsaEinval); }

unsigned wsa_error_from_gai(int gai) {
  switch (gai) {
    case 0: return 0;
    case EAI_NONAME: return kWsaHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
    case EAI_FAMILY: return kWsaEafnosupport;
    case EAI_MEMORY: return kWsaEnobufs;
    // The real cause is in errno here, so call this before anything else can overwrite it.
    case EAI_SYSTEM: return wsa_error_from_errno(errno);
    default: return kWsaNoRecovery;
  }
}

unsigned last_error() { return t_last_error; }
void set_last_error(unsigned code) { t_last_error = code; }
// An errno of 0 resets the stored code to 0; an unlisted one stores 1.
unsigned set_last_error_from_errno(int err) { return t_last_error = win_error_from_errno(err); }

}  // namespace platform

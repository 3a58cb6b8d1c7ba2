#pragma once
// Libpq: the functions of libpq that the PostgreSQL client calls. libpq is opened on the first
// connection rather than linked, so a start of the program does not map it (with the GSSAPI,
// LDAP and TLS libraries it pulls in); the pool object itself needs none of it. Only this
// package's own files include this header.

#include <libpq-fe.h>

#include "platform/base/error.h"

namespace vorn::pg::detail {

#define VORN_LIBPQ_FUNCTIONS(X)                                                              \
  X(PQcancel) X(PQclear) X(PQcmdStatus) X(PQconnectdbParams) X(PQconsumeInput)               \
  X(PQerrorMessage) X(PQfinish) X(PQfname) X(PQfreeCancel) X(PQftype) X(PQgetCancel)         \
  X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQisBusy) X(PQnfields)        \
  X(PQntuples) X(PQparamtype) X(PQresultErrorField) X(PQresultErrorMessage)                  \
  X(PQresultStatus) X(PQsendDescribePrepared) X(PQsendPrepare) X(PQsendQuery)                \
  X(PQsendQueryParams) X(PQsendQueryPrepared) X(PQsetNoticeProcessor) X(PQsocket) X(PQstatus) \
  X(PQtransactionStatus)

/// One member for each function, named and typed as libpq declares it.
struct LibpqFunctions {
#define VORN_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  VORN_LIBPQ_FUNCTIONS(VORN_LIBPQ_MEMBER)
#undef VORN_LIBPQ_MEMBER
};

/// Opens libpq.so.5 once for the process; later calls return the same table (or the same
/// error). Safe to call from several threads at once. Fails with kFailedPrecondition "the
/// PostgreSQL client needs libpq.so.5 (Debian package libpq5): REASON" when it is missing, or
/// "libpq.so.5 has no function NAME (is the installed version too old?)".
[[nodiscard]] Expected<const LibpqFunctions*> LoadLibpq();

/// The table LoadLibpq opened, for code that holds a connection or result made after it
/// succeeded. Aborts when nothing was opened: that is a defect of the caller.
const LibpqFunctions& Libpq();

}  // namespace vorn::pg::detail

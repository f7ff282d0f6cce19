/*
 * Formats a broken-down time as a log stamp; the current-time variant first copies the local time
 * under a lock, then formats its own copy.
 */
#include "core/log_timestamp.h"

#include <cstdio>
#include <mutex>

static std::mutex mtxLocalTime;

static void QueryLocalTime(std::tm* ptm) {
  std::time_t tNow = std::time(nullptr);
  // std::localtime shares one result record between threads.
  std::lock_guard<std::mutex> lock(mtxLocalTime);
  *ptm = *std::localtime(&tNow);
}

void FormatLogTimestamp(const std::tm* ptm, char* pszBuf, size_t cbBuf) {
  // Log lines read the same under every locale.
  static const char* const apszMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 0 to 11 must not index the table.
  const char* pszMonth = (ptm->tm_mon >= 0 && ptm->tm_mon < 12) ? apszMonths[ptm->tm_mon] : "???";
  // Day 5, tm_mon 2, 7:04:09 gives "05 Mar 07:04:09", which needs 16 bytes with its terminator.
  std::snprintf(pszBuf, cbBuf, "%02d %s %02d:%02d:%02d", ptm->tm_mday, pszMonth, ptm->tm_hour,
                ptm->tm_min, ptm->tm_sec);
}

void FormatLogTimestampNow(char* pszBuf, size_t cbBuf) {
  std::tm tmNow;
  QueryLocalTime(&tmNow);
  FormatLogTimestamp(&tmNow, pszBuf, cbBuf);
}

// The timestamp that begins every activity line.
#pragma once

#include <cstddef>
#include <ctime>

// "%d %b %H:%M:%S" with English month names whatever the locale: always 15 characters.
void FormatLogTimestamp(const std::tm* ptm, char* pszBuf, size_t cbBuf);

// The current local time so formatted; safe to call from any thread.
void FormatLogTimestampNow(char* pszBuf, size_t cbBuf);

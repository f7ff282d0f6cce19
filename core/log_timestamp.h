// The timestamp that begins every activity line.
#pragma once

#include <cstddef>
#include <ctime>

// The current local time, safe to call from any thread.
void QueryLocalTime(std::tm* ptm);

// "%d %b %H:%M:%S" with English month names whatever the locale: always 15 characters.
void FormatLogTimestamp(const std::tm* ptm, char* pszBuf, size_t cbBuf);

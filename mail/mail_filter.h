#pragma once

#include <cstddef>

// 1 when the name (without a directory) is a mail bundle or packet name, else 0.
int IsMailFile(const char* pszName);

// 1 when the first cch characters of both texts are equal, ASCII letters compared
// without regard to case; a terminating zero ends a text (pass SIZE_MAX to compare
// whole texts).
int EqualNoCase(const char* psz1, const char* psz2, std::size_t cch);

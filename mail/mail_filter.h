#pragma once

// 1 when the name (without a directory) is a mail bundle or packet name, else 0.
int IsMailFile(const char* pszName);

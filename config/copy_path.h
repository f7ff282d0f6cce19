#pragma once

// A heap copy of a configured path without one trailing "\" or "/"; null when the
// heap is exhausted. Never freed: it lives as long as the configuration.
char* CopyPath(const char* pszValue);

#pragma once

// A heap copy of a configured path with every "\" written as "/" and without one
// trailing separator; null when the heap is exhausted. Never freed: it lives as long
// as the configuration.
char* CopyPath(const char* pszValue);

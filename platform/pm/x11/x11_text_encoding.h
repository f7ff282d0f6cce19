// Bytes from the program, which may come from file names on disk in any encoding, as
// the UTF-8 that Xft and the window manager expect.
#pragma once

#include <string>

namespace pmdrv::x11 {

// Valid UTF-8 sequences are kept; every byte outside one is taken as Latin-1.
std::string to_utf8(const char* s, int len);

// For the old STRING properties: UTF-8 (as to_utf8 gives it) as Latin-1, '?' for
// characters beyond it.
std::string utf8_to_latin1(const std::string& utf8);

}  // namespace pmdrv::x11

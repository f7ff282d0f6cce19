// List box lines on standard output, with any display: control characters escaped,
// colour for terminals, entries with fields for the journal (and priorities, should
// the journal not take them).
#pragma once

#include <cstdint>
#include <string>

namespace pmdrv::text {

// Control characters as C escapes (\n, \t, \x1b), so that no text can reach the
// terminal as a control sequence: C0 and DEL, bytes 0x80-0x9F that are not part of
// well-formed UTF-8 (\x9b), and C1 characters written in UTF-8 (\u009b). Other
// UTF-8, and other bytes, pass unchanged.
std::string escape_controls(const char* s, size_t len);

// The ANSI foreground code (30-37, 90-97) of the nearest terminal colour, or 0 for
// black, which is shown in the terminal's default colour.
int ansi_colour(uint32_t rgb);

// The bytes of one line for fd: the line and a line feed, in the ANSI colour `ansi`
// (0: none) when fd is a terminal, after the priority of an error or of information
// when fd is the systemd journal's stream (JOURNAL_STREAM names its device and inode).
std::string line_bytes(int fd, const std::string& line, int ansi, bool error);

// Writes all the bytes, going on after a short write; a failed write gives up on
// the rest (a reader that has gone is no error of ours).
void write_all(int fd, const std::string& bytes);

// One finished line of a list box, drawn in `colour` (0xRRGGBB), on standard output,
// or with the item's fields (LM_SETITEMFIELDS) to the journal when standard output is
// the journal; queued, never waited for (line_writer.h).
void print_line(const char* s, int len, uint32_t colour, const std::string& item_fields);

}  // namespace pmdrv::text

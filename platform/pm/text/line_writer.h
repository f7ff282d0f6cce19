// Lines for standard output, written by a thread of their own so that a reader that
// stops reading never holds the window thread: a line that finds the short queue
// full is dropped, as is one whose write fails.
#pragma once

#include <string>
#include <vector>

namespace pmdrv::text {

// One line: the bytes for standard output and, when standard output is the journal,
// the line as a journal entry (journal_entry.h), which goes instead of the bytes when
// the journal takes it.
struct Line {
  std::string bytes;
  std::vector<std::string> journal;
};

// Queues one line for standard output.
void write_later(Line line);

// Waits until the queued lines are written, or for a short while when the reader
// does not take them.
void finish_writing();

}  // namespace pmdrv::text

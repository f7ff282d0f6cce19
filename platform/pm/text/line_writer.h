// Lines for standard output, written by a thread of their own so that a reader that
// stops reading never holds the window thread: a line that finds the short queue
// full is dropped, as is one whose write fails.
#pragma once

#include <string>

namespace pmdrv::text {

// Queues the bytes of one line for standard output.
void write_later(std::string bytes);

// Waits until the queued lines are written, or for a short while when the reader
// does not take them.
void finish_writing();

}  // namespace pmdrv::text

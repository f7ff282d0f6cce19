// The two questions a user asks a program first, answered without starting the
// monitor. Every other argument is ignored: the settings come from JOV.CFG alone.
#pragma once

// Prints the version for --version or a short usage for --help and returns 1;
// returns 0, printing nothing, when neither is among the arguments.
int AnswerCommandLine(int argc, char** argv);

// The questions a user asks a program first, answered without starting the monitor,
// and the configuration check. Every other argument is ignored: the settings come
// from JOV.CFG alone.
#pragma once

// Prints the version for --version or a short usage for --help and returns 1;
// returns 0, printing nothing, when neither is among the arguments.
int AnswerCommandLine(int argc, char** argv);

// 1 when --check is among the arguments: check JOV.CFG instead of starting.
int WantsConfigCheck(int argc, char** argv);

/*
 * Searches the arguments for the switches that end the program early. AnswerCommandLine prints its
 * answer and returns 1, while WantsConfigCheck only reports that a check was asked for.
 */
#include "core/command_line.h"

#include <cstdio>
#include <cstring>

static const char szUsage[] =
    "Usage: tavro [--help | --version | --check]\n"
    "Watches the inbound directories that JOV.CFG in the current directory names,\n"
    "moves completely received mail into the holding directory and runs the mail\n"
    "processor. See tavro(1).\n"
    "  --check    check JOV.CFG as a start would, and end: status 0 when it is valid,\n"
    "             1 when no mail would get past it, 255 when a start would refuse it\n";

int AnswerCommandLine(int argc, char** argv) {
  // Starts after the program name. The first of --version and --help wins, and other arguments are
  // passed over without a message.
  for (int iArg = 1; iArg < argc; ++iArg) {
    if (std::strcmp(argv[iArg], "--version") == 0) {
      std::printf("tavro %s\n", TAVRO_VERSION);
      return 1;
    }
    if (std::strcmp(argv[iArg], "--help") == 0) {
      std::fputs(szUsage, stdout);
      return 1;
    }
  }
  return 0;
}

int WantsConfigCheck(int argc, char** argv) {
  for (int iArg = 1; iArg < argc; ++iArg) {
    if (std::strcmp(argv[iArg], "--check") == 0) return 1;
  }
  return 0;
}

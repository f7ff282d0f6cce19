// The resources of a program that has none; a program's own definition replaces it.
#include "platform/pm.h"

__attribute__((weak)) extern const PMRESOURCES ProgramResources = {0, nullptr, 0, nullptr};

// The program's resources: icon 1, the main window's icon (an envelope).
#include "platform/pm.h"

static const char* const apszProgramIconRows[32] = {
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    ".000000000000000000000000000000.", ".088FFFFFFFFFFFFFFFFFFFFFFFF880.",
    ".0FF8FFFFFFFFFFFFFFFFFFFFFF8FF0.", ".0FFF8FFFFFFFFFFFFFFFFFFFF8FFF0.",
    ".0FFFF88FFFFFFFFFFFFFFFF88FFFF0.", ".0FFFFFF8FFFFFFFFFFFFFF8FFFFFF0.",
    ".0FFFFFFF8FFFFFFFFFFFF8FFFFFFF0.", ".0FFFFFFFF88FFFFFFFF88FFFFFFFF0.",
    ".0FFFFFFFFFF8FFFFFF8FFFFFFFFFF0.", ".0FFFFFFFFFFF8CCCC8FFFFFFFFFFF0.",
    ".0FFFFFFFF7FFFCCCCFFF7FFFFFFFF0.", ".0FFFFFFF7FFFFCCCCFFFF7FFFFFFF0.",
    ".0FFFFFF7FFFFFCCCCFFFFF7FFFFFF0.", ".0FFFFF7FFFFFFFFFFFFFFFF7FFFFF0.",
    ".0FFFF7FFFFFFFFFFFFFFFFFF7FFFF0.", ".0FFF7FFFFFFFFFFFFFFFFFFFF7FFF0.",
    ".0FF7FFFFFFFFFFFFFFFFFFFFFF7FF0.", ".0F7FFFFFFFFFFFFFFFFFFFFFFFF7F0.",
    ".07FFFFFFFFFFFFFFFFFFFFFFFFFF70.", ".000000000000000000000000000000.",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
};

static const ICONDEF ProgramIcons[] = {
    {1, 32, 32, apszProgramIconRows},
};

const PMRESOURCES ProgramResources = {0, nullptr, 1, ProgramIcons};

// The warnings module's filter setting, shared with the prompt's name
// completion (which probes attributes with warnings ignored).
#pragma once

#include <cstdint>

enum : uint8_t {
    WARNINGS_PRINT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
};

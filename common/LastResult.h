#pragma once

#include <cstdint>

// The return code of the most recent camera library call anywhere in the program,
// also written by the acquisition pass and the medium-switch schedule. It is kept for
// the operator and for tests; nothing decides on it.
struct LastResult
{
    std::int32_t code = 0;
};

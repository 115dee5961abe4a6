// Settings every inclusion of RapidJSON in the engine shares: this header comes before any
// RapidJSON header (const_json.hpp and rapidjson.ipp include it first). Misuse of a value, such as
// reading it as the wrong type, throws instead of reading memory the document does not hold.
#pragma once

#include "runtime/base/exception.hpp"

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(condition)                                                           \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            throw ::base::internal_error("JSON value used as another type: {}", #condition); \
        }                                                                                     \
    } while (false)
#define RAPIDJSON_NOEXCEPT_ASSERT(condition) ((void)0)
#endif

#pragma once
// The kinds of value a configuration entry can hold; each is the index of Value's alternative.

#include <cstdint>

namespace sarvik::config {

enum class ValueType : std::int32_t {
    Empty = 0,
    Bool = 1,
    Int32 = 2,
    Int64 = 3,
    Uint32 = 4,
    Uint64 = 5,
    Float = 6,
    Double = 7,
    Key = 8,
    String = 9,
    Binary = 10,
    Array = 11,
};

}  // namespace sarvik::config

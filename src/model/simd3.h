#pragma once
// A vector of three 32-bit floats (metres or a direction) and its JSON form, an array of
// exactly three numbers [x, y, z]: fewer fail, numbers beyond the third are not read.

#include "platform/json_coding.h"

namespace velumbra {

struct Simd3 {
    float x = 0;
    float y = 0;
    float z = 0;

    bool operator==(const Simd3&) const = default;
};

// The coding wrapper of element, connector and mount-offset vectors.
struct CodableSimd3 {
    Simd3 value;

    bool operator==(const CodableSimd3&) const = default;
};

void to_json(Json& j, const CodableSimd3& vector);
void from_json(const Json& j, CodableSimd3& vector);

// Vectors code through CodableSimd3 wherever they appear.
inline void to_json(Json& j, const Simd3& vector) { to_json(j, CodableSimd3{vector}); }
inline void from_json(const Json& j, Simd3& vector) {
    CodableSimd3 coded;
    from_json(j, coded);
    vector = coded.value;
}

}  // namespace velumbra

/*
 * Stores a vector as a JSON array in x, y, z order and reads it back by index, with DecodeError
 * for a value that is no array or has fewer than three entries.
 */
#include "model/simd3.h"

namespace velumbra {

void to_json(Json& j, const CodableSimd3& vector) {
    j = Json::array({shortestFloatJson(vector.value.x, "x"), shortestFloatJson(vector.value.y, "y"),
                     shortestFloatJson(vector.value.z, "z")});
}

void from_json(const Json& j, CodableSimd3& vector) {
    if (!j.is_array())
        throw DecodeError("Expected an array of three numbers");
    if (j.size() < 3)
        throw DecodeError("Expected three numbers, found " + std::to_string(j.size()));
    // The three entries are decoded before the assignment, so a throw on z leaves the vector as it
    // was.
    vector.value = {decodeValue<float>(j[0], "x"), decodeValue<float>(j[1], "y"), decodeValue<float>(j[2], "z")};
}

}  // namespace velumbra

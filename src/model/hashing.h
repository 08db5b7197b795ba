#pragma once
// Combines hashes of several fields into one (boost-style mixing).

#include <cstddef>
#include <functional>

namespace velumbra {

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace velumbra

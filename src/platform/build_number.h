#pragma once
// The build number of this version (VELUMBRA_VERSION, set in CMakeLists.txt): raised with each
// build handed out, so reports of the same version tell builds apart. A constant here rather
// than a compile definition, which would change every command line and miss the compiler cache.

namespace velumbra {

inline constexpr const char* kVelumbraBuild = "1";

}  // namespace velumbra

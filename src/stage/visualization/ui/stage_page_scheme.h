#pragma once
// The "velumbra-stage" URL scheme that serves the 3D stage page and its files from the
// application's resources (StagePageFiles). Its registration must happen before the
// application object exists: main() and the test entry call registerStagePageScheme() first.

namespace velumbra {

inline constexpr const char* kStagePageScheme = "velumbra-stage";
inline constexpr const char* kStagePageUrl = "velumbra-stage://stage/index.html";

// Registers the scheme with the web engine; call once, before QApplication is created.
void registerStagePageScheme();

}  // namespace velumbra

#pragma once
// WebGL on a machine without a GPU. Chromium keeps software OpenGL (Mesa's llvmpipe and the
// like) on its GPU blocklist, so the 3D stage would find no WebGL and fall back to 2D. When the
// system's OpenGL renders in software, the web engine is told to use it all the same; a GPU's
// driver keeps the blocklist's judgement.

#include <QString>

namespace velumbra::SoftwareWebGL {

// Whether an OpenGL renderer name (GL_RENDERER) is a software rasteriser.
bool isSoftwareRenderer(const QString& renderer);
// The Chromium flags with the GPU blocklist ignored; unchanged when they already say so.
QString withBlocklistIgnored(const QString& flags);

// Asks the system's OpenGL for its renderer and, when it is a software rasteriser, adds the
// flag to QTWEBENGINE_CHROMIUM_FLAGS. Call once the application object exists and before the
// first web view. Returns the renderer (empty without OpenGL).
QString allowWhenSoftware();
// Whether the last allowWhenSoftware() found a software rasteriser (false before it is asked).
bool rendersInSoftware();

}  // namespace velumbra::SoftwareWebGL

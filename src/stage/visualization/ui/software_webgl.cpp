/*
 * Probes the system's OpenGL through a throwaway context, matches the renderer name it reports
 * against known software rasterisers, and on a match extends the environment variable that
 * Chromium's flags are read from. The outcome is kept in an atomic flag, so later questions need
 * no new context. The name test and the flag editing are pure string functions that need no
 * OpenGL.
 */
#include "stage/visualization/ui/software_webgl.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <atomic>

namespace velumbra {

namespace {

constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr const char* kIgnoreBlocklist = "--ignore-gpu-blocklist";

}  // namespace

bool SoftwareWebGL::isSoftwareRenderer(const QString& renderer) {
    for (const char* name : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer", "swrast"})
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

QString SoftwareWebGL::withBlocklistIgnored(const QString& flags) {
    // Whole tokens are compared, so a longer flag that merely begins with this text does not count
    // as present.
    if (flags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String(kIgnoreBlocklist)))
        return flags;
    return flags.trimmed().isEmpty() ? QString::fromLatin1(kIgnoreBlocklist)
                                     : flags.trimmed() + QLatin1Char(' ') + QLatin1String(kIgnoreBlocklist);
}

namespace {
std::atomic<bool> softwareRenderer{false};
}  // namespace

bool SoftwareWebGL::rendersInSoftware() { return softwareRenderer; }

QString SoftwareWebGL::allowWhenSoftware() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // A null name becomes an empty string, which matches no software name.
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    softwareRenderer = isSoftwareRenderer(renderer);
    if (softwareRenderer)
        qputenv(kFlagsVariable, withBlocklistIgnored(qEnvironmentVariable(kFlagsVariable)).toLocal8Bit());
    return renderer;
}

}  // namespace velumbra

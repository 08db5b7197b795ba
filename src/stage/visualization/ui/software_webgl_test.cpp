/*
 * Checks the two pure string functions, so it needs neither an OpenGL context nor an application
 * object.
 */
#include "stage/visualization/ui/software_webgl.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace software_webgl_test {

TEST(SoftwareWebGL, KnowsSoftwareRenderersAndAddsTheFlagOnce) {
    for (const char* software : {"llvmpipe (LLVM 15.0.6, 256 bits)", "Google SwiftShader", "Mesa softpipe",
                                 "Software Rasterizer"})
        EXPECT_TRUE(SoftwareWebGL::isSoftwareRenderer(QString::fromLatin1(software))) << software;
    // The empty name is what a failed query gives, and it must not count as software.
    for (const char* gpu : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2", ""})
        EXPECT_FALSE(SoftwareWebGL::isSoftwareRenderer(QString::fromLatin1(gpu))) << gpu;

    EXPECT_EQ(SoftwareWebGL::withBlocklistIgnored(QString()), QStringLiteral("--ignore-gpu-blocklist"));
    // Outer spaces are trimmed before the flag is joined on, which leaves exactly one space
    // between the two.
    EXPECT_EQ(SoftwareWebGL::withBlocklistIgnored(QStringLiteral(" --enable-logging ")),
              QStringLiteral("--enable-logging --ignore-gpu-blocklist"));
    EXPECT_EQ(SoftwareWebGL::withBlocklistIgnored(QStringLiteral("--ignore-gpu-blocklist --x")),
              QStringLiteral("--ignore-gpu-blocklist --x"));
}

}  // namespace software_webgl_test
}  // namespace velumbra

#include "platform/webview/view_drawing.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

struct RendererCase
{
    const char *renderer;
    bool processor;
};

} // namespace

// Only Mesa's processor rasterizers count: graphics cards whose driver names the LLVM it compiles
// shaders with, or a virtual machine's pass-through to the host's card, keep OpenGL.
TEST(ViewDrawing, OnlyProcessorRasterizersAreTakenForNoGraphicsCard)
{
    const RendererCase cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 15.0.6, 128 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1050/PCIe/SSE2", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
        {"", false},
    };
    for (const RendererCase &each : cases)
        EXPECT_EQ(app::isProcessorRenderer(QByteArray(each.renderer)), each.processor)
            << each.renderer;
}

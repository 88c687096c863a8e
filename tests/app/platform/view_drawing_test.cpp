#include "platform/webview/view_drawing.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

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

namespace {

struct DeviceCase
{
    const char *name;
    std::vector<const char *> nodes;
    bool graphics;
};

} // namespace

// A device folder counts as having a graphics device by the nodes that OpenGL on a card goes
// through; other devices, and a DRM folder left empty, do not count.
TEST(ViewDrawing, AGraphicsDeviceIsFoundByItsNodes)
{
    const DeviceCase cases[] = {
        {"none", {}, false},
        {"other devices", {"null", "tty0", "snd/controlC0", "nvidiactl"}, false},
        {"an empty DRM folder", {"dri/by-path/"}, false},
        {"a render node", {"dri/renderD128"}, true},
        {"a card node", {"dri/card0"}, true},
        {"NVIDIA's driver", {"nvidiactl", "nvidia0"}, true},
    };
    for (const DeviceCase &each : cases) {
        QTemporaryDir devices;
        ASSERT_TRUE(devices.isValid());
        for (const char *node : each.nodes) {
            const QString path = devices.filePath(QString::fromLatin1(node));
            QDir().mkpath(QFileInfo(path).path());
            if (!path.endsWith(u'/')) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << node;
            }
        }
        EXPECT_EQ(app::hasGraphicsDevice(devices.path()), each.graphics) << each.name;
    }
}

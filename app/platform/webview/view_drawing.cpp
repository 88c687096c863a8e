#include "platform/webview/view_drawing.h"

#include <QDir>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <array>

namespace app {

namespace {

constexpr char kXcbOpenGl[] = "QT_XCB_GL_INTEGRATION";

// The GL_RENDERER of the OpenGL the application's windows would use, read from the context the
// web engine made with the application (no other uses it yet); empty when there is none.
QByteArray openGlRenderer()
{
    QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    if (!shared)
        return {};
    QOffscreenSurface surface;
    surface.setFormat(shared->format());
    surface.create();
    if (!surface.isValid() || !shared->makeCurrent(&surface))
        return {};
    const auto *name =
        reinterpret_cast<const char *>(shared->functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name ? name : "");
    shared->doneCurrent();
    return renderer;
}

} // namespace

bool isProcessorRenderer(QByteArrayView renderer)
{
    static constexpr std::array<QByteArrayView, 3> kRasterizers{"llvmpipe", "softpipe",
                                                                "software rasterizer"};
    const QByteArray name = renderer.toByteArray().toLower();
    for (const QByteArrayView rasterizer : kRasterizers) {
        if (name.startsWith(rasterizer))
            return true;
    }
    return false;
}

bool hasGraphicsDevice(const QString &devices)
{
    constexpr QDir::Filters kNodes = QDir::Files | QDir::System;
    if (!QDir(devices + QStringLiteral("/dri"))
             .entryList({QStringLiteral("card*"), QStringLiteral("renderD*")}, kNodes)
             .isEmpty())
        return true;
    return !QDir(devices).entryList({QStringLiteral("nvidia[0-9]*")}, kNodes).isEmpty();
}

bool skipOpenGlWithoutGraphicsDevice()
{
    if (qEnvironmentVariableIsSet(kXcbOpenGl) || hasGraphicsDevice(QStringLiteral("/dev")))
        return false;
    qputenv(kXcbOpenGl, "none");
    return true;
}

void forgetSkippedOpenGl()
{
    qunsetenv(kXcbOpenGl);
}

void drawViewsInSoftwareWithoutGraphicsCard()
{
    // Offscreen windows draw no OpenGL at all.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // Without an OpenGL context the scene could not be drawn with OpenGL either.
    const QByteArray renderer = openGlRenderer();
    if (renderer.isEmpty() || isProcessorRenderer(renderer))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace app

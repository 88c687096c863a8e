#include "platform/webview/view_drawing.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <array>

namespace app {

namespace {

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

void drawViewsInSoftwareWithoutGraphicsCard()
{
    // Offscreen windows draw no OpenGL at all.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    if (isProcessorRenderer(openGlRenderer()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace app

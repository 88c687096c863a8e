#pragma once

#include <QByteArrayView>
#include <QString>

namespace app {

// Whether an OpenGL renderer name (GL_RENDERER) is one of Mesa's processor rasterizers.
bool isProcessorRenderer(QByteArrayView renderer);

// Whether the device folder (/dev) holds a node that OpenGL could draw on a graphics card
// through: a DRM card or render node, or one of NVIDIA's own driver.
bool hasGraphicsDevice(const QString &devices);

// Where no graphics device exists, tells the xcb platform not to load OpenGL, and says whether it
// did: OpenGL there is the processor rasterizer, whose start the application's construction paid
// for the web engine's shared context, only for the views to be drawn in software next. Call
// before the application is made, and `forgetSkippedOpenGl` once it is when this said so.
[[nodiscard]] bool skipOpenGlWithoutGraphicsDevice();
// Takes back what `skipOpenGlWithoutGraphicsDevice` set, so that programs started from here (a
// browser for an outside link) choose for themselves.
void forgetSkippedOpenGl();

// Where OpenGL is drawn by the processor or there is none (no graphics card: a virtual display,
// a remote desktop), the web view is drawn by Qt Quick's software renderer: on such OpenGL the
// window only gains the start of a rasterizer and a texture copy of each frame the engine has
// already drawn in memory. Call after the application is made and before the first web view.
void drawViewsInSoftwareWithoutGraphicsCard();

} // namespace app

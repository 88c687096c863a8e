#pragma once

#include <QByteArrayView>

namespace app {

// Whether an OpenGL renderer name (GL_RENDERER) is one of Mesa's processor rasterizers.
bool isProcessorRenderer(QByteArrayView renderer);

// Where OpenGL is drawn by the processor (no graphics card: a virtual display, a remote
// desktop), the web view is drawn by Qt Quick's software renderer: on such OpenGL the window
// only gains the start of a rasterizer and a texture copy of each frame the engine has already
// drawn in memory. Call after the application is made and before the first web view.
void drawViewsInSoftwareWithoutGraphicsCard();

} // namespace app

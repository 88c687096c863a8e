#pragma once

#include <QEvent>

#include <optional>

class QFont;
class QWidget;

namespace shell {

// The desktop's text scale as the screens see it: set once on the application's root view and
// read by every widget inside it (1 where none is set). A change is told to the root and to
// every widget inside it with the event `textScaleChange()`, so each screen can lay out its
// large-text variant at once.
qreal textScale(const QWidget *widget);
void setTextScale(QWidget *root, qreal scale);
QEvent::Type textScaleChange();

// Whether text of `size` drawn at the widget's text scale is larger than `limit`.
bool scaledAbove(const QWidget *widget, qreal size, qreal limit);

// The text scale of this desktop: the one its settings give when known; else the application
// font's size against the size Qt gives it on a desktop that sets none (9 points); else the
// logical DPI against the standard 96.
qreal desktopTextScale(std::optional<qreal> desktopSetting, const QFont &applicationFont,
                       qreal logicalDpi);

} // namespace shell

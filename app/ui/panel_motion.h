#pragma once

#include <QPointF>
#include <QString>

namespace shell {

// Whether animations are switched off: the setting "reduceMotion" or TESSIK_REDUCE_MOTION=1
// (the desktop offers no such signal to Qt applications).
bool animationsDisabled();

// How overlays come and go, by overlay name.
struct PanelMotion
{
    static constexpr int kSheetMs = 200;
    static constexpr int kDialogMs = 100;

    // 0 with animations off; 200 ms for the reader sheets, 100 ms for everything else.
    static int transitionMs(const QString &overlayName, bool reduced);
    // Overlays that place themselves and ignore the window's unsafe insets.
    static bool positionsItself(const QString &overlayName);
    // Full pages that hide what lies below.
    static bool opaque(const QString &overlayName);

    // Progress 0 … 1 of a panel from the route animation's value.
    static qreal progress(qreal animationValue, bool closing, bool reduced);
    // Where a reader sheet starts from, relative to its resting place.
    static QPointF sheetOffset(const QString &overlayName);
    // The scale of a non-sheet panel at progress t.
    static qreal dialogScale(qreal t) { return 0.95 + 0.05 * t; }
    static qreal opacity(qreal t, bool reduced) { return reduced ? t : 1.0; }
};

} // namespace shell

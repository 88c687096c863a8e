#include "ui/panel_motion.h"

#include "ui/tessik_theme.h"

#include <QEasingCurve>
#include <QSettings>
#include <QStringList>

namespace shell {

bool animationsDisabled()
{
    if (qEnvironmentVariable("TESSIK_REDUCE_MOTION") == QLatin1String("1"))
        return true;
    return QSettings().value(QStringLiteral("reduceMotion"), false).toBool();
}

int PanelMotion::transitionMs(const QString &overlayName, bool reduced)
{
    if (reduced)
        return 0;
    return readerSheet(overlayName) ? kSheetMs : kDialogMs;
}

bool PanelMotion::positionsItself(const QString &overlayName)
{
    static const QStringList names{QStringLiteral("ai"),
                                   QStringLiteral("book-info"),
                                   QStringLiteral("book-edit"),
                                   QStringLiteral("toc-actions"),
                                   QStringLiteral("bookmark-actions"),
                                   QStringLiteral("flashcard-sources")};
    return overlayName.startsWith(QLatin1String("preference-")) || names.contains(overlayName);
}

bool PanelMotion::opaque(const QString &overlayName)
{
    return overlayName == QLatin1String("book-info") || overlayName == QLatin1String("book-edit");
}

qreal PanelMotion::progress(qreal animationValue, bool closing, bool reduced)
{
    if (reduced)
        return closing ? 0.0 : 1.0;
    // The standard ease-in-out: cubic Bézier (0.42, 0) (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve.valueForProgress(std::clamp(animationValue, 0.0, 1.0));
}

QPointF PanelMotion::sheetOffset(const QString &overlayName)
{
    if (overlayName == QLatin1String("toc"))
        return {-40, 0};
    if (overlayName == QLatin1String("annotate"))
        return {0, 40};
    return {40, 0};
}

} // namespace shell

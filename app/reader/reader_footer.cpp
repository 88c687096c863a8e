#include "reader/reader_footer.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/library_numbers.h"
#include "reader/reader_chrome_transition.h"
#include "reader/reader_page_colors.h"
#include "reader/reader_status.h"
#include "ui/icon_button.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>

namespace reader {

namespace {

constexpr int kButtonHeight = 48;
// The outline around each button; style sheet sizes leave it out.
constexpr int kOutline = 1;
constexpr int kProgressSteps = 1000;
constexpr qreal kRewindIconSize = 23;

// The rewind icon: the turning arrow with the seconds it goes back over its centre.
QIcon rewindIcon(const QColor &color, qreal ratio)
{
    QPixmap pixmap =
        shell::TessikIcon::pixmap(QStringLiteral("RotateCcw"), kRewindIconSize, color, ratio);
    if (pixmap.isNull())
        return {};
    QPainter painter(&pixmap);
    QFont font(shell::kInterFont);
    font.setPixelSize(8);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, kRewindIconSize, kRewindIconSize), Qt::AlignCenter,
                     QStringLiteral("30"));
    return QIcon(pixmap);
}

} // namespace

ReaderFooter::ReaderFooter(app::HalvoController &controller, const shell::TessikTheme &appTheme,
                           QWidget *parent, bool reducedMotion)
    : QWidget(parent)
    , controller_(controller)
    , appTheme_(appTheme)
    , reduced_(reducedMotion)
    , collapse_(new QVariantAnimation(this))
    , clip_(new QWidget(this))
    , stripStatus_(new ReaderStatus(controller, this))
{
    setObjectName(QStringLiteral("reader-footer"));
    clip_->setObjectName(QStringLiteral("reader-footer-collapse"));
    transition_ = new ReaderChromeTransition(false, buildBlock(), clip_, reducedMotion);
    stripStatus_->setProperty("strip", true);
    collapse_->setDuration(collapseMs());
    collapse_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(collapse_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setFactor(value.toReal()); });
    refresh();
}

QWidget *ReaderFooter::buildBlock()
{
    block_ = new QWidget;
    block_->setObjectName(QStringLiteral("reader-footer-block"));
    // Draws its style sheet's top border line.
    block_->setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(block_);
    column->setContentsMargins(12, 1, 12, 0);
    column->setSpacing(0);

    progress_ = new QProgressBar(block_);
    progress_->setObjectName(QStringLiteral("reader-progress"));
    progress_->setRange(0, kProgressSteps);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    column->addWidget(progress_);
    column->addSpacing(8);

    auto *line = new QWidget(block_);
    line->setFixedHeight(20);
    auto *lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(0, 0, 0, 0);
    pageLine_ = shell::plainLabel({}, line);
    pageLine_->setObjectName(QStringLiteral("reader-page-line"));
    pageLine_->setAlignment(Qt::AlignCenter);
    lineStatus_ = new ReaderStatus(controller_, line);
    lineRow->addWidget(pageLine_);
    lineRow->addWidget(lineStatus_);
    column->addWidget(line);
    column->addSpacing(8);

    auto *scroller = new QScrollArea(block_);
    scroller->setObjectName(QStringLiteral("reader-footer-buttons"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    scroller->setFixedHeight(kButtonHeight);
    scroller->setStyleSheet(QStringLiteral("background: transparent;"));
    buttonRow_ = new QWidget;
    auto *row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    auto command = [this](const char *type) {
        return [this, type] {
            shell::startAction(controller_, controller_.command(QString::fromLatin1(type)));
        };
    };
    auto open = [this](const char *overlay) {
        return [this, overlay] {
            shell::startAction(controller_, controller_.overlay(QString::fromLatin1(overlay)));
        };
    };
    rewind_ = addButton(QStringLiteral("reader-audio-rewind"), 48, command("audio.rewind"));
    play_ = addButton(QStringLiteral("reader-audio-play"), 100, [this] {
        const bool playing = controller_.audioStatus() == QLatin1String("playing");
        shell::startAction(controller_,
                           controller_.command(playing ? QStringLiteral("audio.pause")
                                                       : QStringLiteral("audio.play")));
    });
    speed_ = addButton(QStringLiteral("reader-audio-speed"), 64, open("playback-speed"));
    audioSettings_ = addButton(QStringLiteral("reader-audio-settings"), 48, open("audio"));
    sleepTimer_ = addButton(QStringLiteral("reader-sleep-timer"), 48, open("sleep-timer"));
    row->addStretch();
    scroller->setWidget(buttonRow_);
    column->addWidget(scroller);
    column->addStretch();
    return block_;
}

QToolButton *ReaderFooter::addButton(const QString &key, int width, std::function<void()> action)
{
    auto *button = new QToolButton(buttonRow_);
    button->setObjectName(key);
    button->setProperty("fixedWidth", width);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    // Keep the stretch after the last button.
    auto *row = static_cast<QHBoxLayout *>(buttonRow_->layout());
    row->insertWidget(row->count(), button);
    return button;
}

qreal ReaderFooter::progressFraction(const QJsonObject &readerState)
{
    const double percent =
        library::recordNumber(readerState.value(QLatin1String("locationProgress")), 0);
    return std::clamp(percent / 100.0, 0.0, 1.0);
}

QString ReaderFooter::rateText(const QJsonObject &audio)
{
    return library::displayNumber(library::recordNumber(audio.value(QLatin1String("rate")), 1));
}

QString ReaderFooter::themeName() const
{
    const QJsonValue theme = controller_.preferences().value(QLatin1String("theme"));
    return theme.isString() ? theme.toString() : QStringLiteral("white");
}

bool ReaderFooter::statusStripShown() const
{
    return !expanded_ && showStatus_;
}

void ReaderFooter::setAppTheme(const shell::TessikTheme &theme)
{
    appTheme_ = theme;
    refresh();
}

void ReaderFooter::styleButton(QToolButton *button, const QString &icon, qreal iconSize,
                               bool filled)
{
    const shell::ColorScheme &scheme = chrome_.scheme;
    const QColor foreground = filled ? scheme.onPrimary : scheme.onSurface;
    button->setProperty("iconName", icon);
    if (icon.isEmpty())
        button->setIcon(QIcon());
    else if (icon == QLatin1String("RotateCcw"))
        button->setIcon(rewindIcon(foreground, devicePixelRatioF()));
    else
        button->setIcon(
            QIcon(shell::TessikIcon::pixmap(icon, iconSize, foreground, devicePixelRatioF())));
    button->setIconSize(QSize(qRound(iconSize), qRound(iconSize)));
    shell::setStyleSheetIfChanged(
        button,
        QStringLiteral("QToolButton { border: %6px solid %1; border-radius: 8px; padding: 0;"
                       " background: %2; color: %3; font-family: \"%4\"; font-size: 14px;"
                       " font-weight: 500; %5 }")
            .arg(shell::cssColor(chrome_.dividerColor),
                 shell::cssColor(filled ? scheme.primary : scheme.surface),
                 shell::cssColor(foreground), shell::kInterFont,
                 shell::buttonSizeRules(button->property("fixedWidth").toInt() - 2 * kOutline,
                                        kButtonHeight - 2 * kOutline))
            .arg(kOutline));
}

void ReaderFooter::refresh()
{
    const QString theme = themeName();
    chrome_ = shell::tessikReaderChromeTheme(appTheme_, theme);
    const bool visible = controller_.controlsVisible();
    showStatus_ =
        controller_.preferences().value(QLatin1String("showReadingStatus")) == QJsonValue(true);
    background_ = visible ? chrome_.pageBackground : readerPageColors(theme).background;
    const shell::ColorScheme &scheme = chrome_.scheme;

    shell::setStyleSheetIfChanged(
        block_,
        QStringLiteral("#reader-footer-block { border-top: 1px solid %1; }"
                       " #reader-progress { background: %1; border: none; border-radius: 2px; }"
                       " #reader-progress::chunk { background: %2; border-radius: 2px; }")
            .arg(shell::cssColor(chrome_.dividerColor), shell::cssColor(scheme.primary)));
    progress_->setValue(qRound(progressFraction(controller_.readerState) * kProgressSteps));

    pageLine_->setText(ReaderStatus::pageText(controller_.readerState));
    shell::TextStyle lineStyle = shell::textStyle(chrome_, shell::TextRole::BodySmall);
    lineStyle.color = scheme.onSurfaceVariant;
    shell::applyTextStyle(pageLine_, lineStyle, chrome_);
    pageLine_->setVisible(visible && !showStatus_);
    lineStatus_->setVisible(visible && showStatus_);
    lineStatus_->refresh(chrome_);
    stripStatus_->refresh(chrome_);

    const QJsonObject audio = controller_.audio();
    const bool available = audio.value(QLatin1String("available")) == QJsonValue(true);
    const bool playing = controller_.audioStatus() == QLatin1String("playing");
    const QString rate = rateText(audio);
    const QJsonValue option =
        audio.value(QLatin1String("sleepTimer")).toObject().value(QLatin1String("option"));
    for (QToolButton *button : {rewind_, play_, speed_})
        button->setVisible(available);
    styleButton(rewind_, QStringLiteral("RotateCcw"), kRewindIconSize, false);
    rewind_->setToolTip(QStringLiteral("Rewind narration"));
    styleButton(play_, playing ? QStringLiteral("Pause") : QStringLiteral("Play"), 20, true);
    play_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    play_->setToolTip(playing ? QStringLiteral("Pause narration")
                              : QStringLiteral("Play narration"));
    styleButton(speed_, QString(), 0, false);
    speed_->setText(rate + QStringLiteral("×"));
    speed_->setToolTip(QStringLiteral("Playback speed, ") + rate + QStringLiteral(" times"));
    styleButton(audioSettings_, QStringLiteral("AudioSettings"), 22, false);
    audioSettings_->setToolTip(QStringLiteral("Audio settings"));
    styleButton(sleepTimer_, QStringLiteral("Timer"), 22, false);
    sleepTimer_->setToolTip(QStringLiteral("Sleep timer, ") +
                            (option.isString() ? option.toString() : QStringLiteral("off")));
    for (QToolButton *button : {rewind_, play_, speed_, audioSettings_, sleepTimer_})
        button->setAccessibleName(button->toolTip());

    transition_->setShown(visible);
    const qreal target = visible ? 1.0 : 0.0;
    if (!started_ || reduced_) {
        started_ = true;
        expanded_ = visible;
        collapse_->stop();
        setFactor(target);
    } else if (visible != expanded_) {
        expanded_ = visible;
        collapse_->stop();
        collapse_->setStartValue(factor_);
        collapse_->setEndValue(target);
        collapse_->start();
    }
    layoutParts();
    update();
}

void ReaderFooter::setFactor(qreal factor)
{
    factor_ = factor;
    layoutParts();
}

void ReaderFooter::place(const QRect &area)
{
    area_ = area;
    layoutParts();
}

void ReaderFooter::layoutParts()
{
    const int blockVisible = qRound(kBlockHeight * factor_);
    const bool strip = statusStripShown();
    const int total = blockVisible + (strip ? kStatusHeight : 0);
    if (area_.isValid())
        setGeometry(area_.left(), area_.bottom() + 1 - total, area_.width(), total);
    // The block stays bottom-aligned in its clip, so it shrinks from the top edge down.
    clip_->setGeometry(0, 0, width(), blockVisible);
    transition_->setGeometry(0, blockVisible - kBlockHeight, width(), kBlockHeight);
    stripStatus_->setVisible(strip);
    stripStatus_->setGeometry(12, blockVisible + (kStatusHeight - stripStatus_->height()) / 2,
                              std::max(0, width() - 24), stripStatus_->height());
}

void ReaderFooter::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), background_);
}

} // namespace reader

#include "ai/tessik_color_swatch.h"
#include "event_loop.h"
#include "ui/app_content_frame.h"
#include "ui/app_layout.h"
#include "ui/app_page_heading.h"
#include "ui/app_scrollable_header.h"
#include "ui/capitalize.h"
#include "ui/controller_panel.h"
#include "ui/field_decoration.h"
#include "ui/spaced_label.h"
#include "ui/tessik_empty_state.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_logo.h"
#include "ui/tessik_switch_row.h"
#include "ui/theme_style.h"

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace shell;

namespace {

// A themed window of the given width holding one view.
struct Window
{
    explicit Window(int width, const TessikTheme &theme = tessikTheme(Brightness::Light))
        : root(std::make_unique<QWidget>())
    {
        applyTheme(root.get(), theme);
        new QVBoxLayout(root.get());
        root->resize(width, 600);
    }
    template<typename View> View *show(View *view)
    {
        root->layout()->addWidget(view);
        root->show();
        testsupport::drainEvents();
        return view;
    }
    std::unique_ptr<QWidget> root;
};

// A panel of one button and one row its build hides, redrawn on demand.
class TwoRowPanel : public RedrawnPanel
{
public:
    TwoRowPanel()
        : RedrawnPanel(tessikTheme(Brightness::Light))
    {
        redraw();
    }
    void redrawNow() { redraw(); }

protected:
    void build(QVBoxLayout *column) override
    {
        auto *button = new QPushButton(QStringLiteral("Keep editing"));
        button->setObjectName(QStringLiteral("panel-button"));
        column->addWidget(button);
        auto *row = new QHBoxLayout;
        auto *hidden = new QLabel(QStringLiteral("Not now"));
        hidden->setObjectName(QStringLiteral("panel-hidden"));
        hidden->setVisible(false);
        row->addWidget(hidden);
        column->addLayout(row);
    }
};

QImage grab(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

namespace {

// The application's light and dark themes and the reader window's four.
QList<std::pair<QString, TessikTheme>> everyTheme()
{
    QList<std::pair<QString, TessikTheme>> themes{{"light", tessikTheme(Brightness::Light)},
                                                  {"dark", tessikTheme(Brightness::Dark)}};
    for (const QString reader : {"white", "sepia", "grey", "black"})
        themes.append({reader + " reader", tessikReaderWindowTheme(reader)});
    return themes;
}

} // namespace

// Scroll bars are the theme's, in every theme: thin, no track or arrows, only a rounded thumb in
// the muted colour; nothing of the platform style's bar is drawn.
TEST(ThemeStyle, ScrollBarsAreThinAndThemed)
{
    for (const auto &[name, theme] : everyTheme()) {
        SCOPED_TRACE(name.toStdString());
        QWidget root;
        applyTheme(&root, theme);
        auto *layout = new QVBoxLayout(&root);
        auto *scroll = new QScrollArea;
        auto *content = new QWidget;
        content->setFixedSize(200, 2000);
        scroll->setWidget(content);
        layout->addWidget(scroll);
        root.resize(240, 300);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        QScrollBar *bar = scroll->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->width(), kScrollBarThickness);

        QColor thumb = theme.scheme.onSurfaceVariant;
        const qreal a = kScrollThumbOpacity;
        const QColor page = theme.pageBackground;
        thumb.setRgbF(thumb.redF() * a + page.redF() * (1 - a),
                      thumb.greenF() * a + page.greenF() * (1 - a),
                      thumb.blueF() * a + page.blueF() * (1 - a));
        const auto near = [](const QColor &one, const QColor &other) {
            return std::abs(one.red() - other.red()) <= 3 &&
                   std::abs(one.green() - other.green()) <= 3 &&
                   std::abs(one.blue() - other.blue()) <= 3;
        };
        const QImage picture = root.grab(QRect(bar->mapTo(&root, QPoint()), bar->size())).toImage();
        int thumbPixels = 0;
        int other = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor seen = picture.pixelColor(x, y);
                if (near(seen, thumb))
                    ++thumbPixels;
                else if (!near(seen, page))
                    ++other;
            }
        }
        EXPECT_GT(thumbPixels, 32 * (kScrollBarThickness - 2 * kScrollThumbInset - 2));
        // The thumb's rounded edge blends the two colours; nothing else is drawn.
        EXPECT_LT(other, 4 * picture.height());
        EXPECT_LT(other, thumbPixels / 4);
    }
}

namespace {

double luminance(const QColor &colour)
{
    const auto linear = [](qreal c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The contrast of the strongest ink in a picture with its most common colour (the background).
double inkContrast(const QImage &picture)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb background = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    const double behind = luminance(QColor(background));
    double best = 1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double ink = luminance(QColor(it.key()));
        best = std::max(best, (std::max(ink, behind) + 0.05) / (std::min(ink, behind) + 0.05));
    }
    return best;
}

} // namespace

// A filled button that is busy ("Saving…") keeps a label readable on its own colour in every
// theme (WCAG AA for text, 4.5:1), while an enabled one reads as enabled.
TEST(ThemeStyle, ABusyFilledButtonKeepsItsLabelReadable)
{
    for (const auto &[name, theme] : everyTheme()) {
        SCOPED_TRACE(name.toStdString());
        QWidget root;
        applyTheme(&root, theme);
        auto *layout = new QVBoxLayout(&root);
        auto *button = new QPushButton(QStringLiteral("Saving…"));
        button->setProperty(kVariantProperty, QStringLiteral("filled"));
        layout->addWidget(button);
        root.resize(200, 80);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(enabled ? "enabled" : "busy");
            button->setEnabled(enabled);
            const QImage picture = button->grab().toImage();
            EXPECT_GE(inkContrast(picture), 4.5);
        }
    }
}

// The tops of the inked text lines of a label drawn dark on white, in pixels from its top.
QList<int> inkedLineTops(QWidget &label)
{
    QImage drawn(label.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    label.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    QList<int> tops;
    bool inLine = false;
    for (int y = 0; y < drawn.height(); ++y) {
        bool inked = false;
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = qGray(drawn.pixel(x, y)) < 128;
        if (inked && !inLine)
            tops.append(y);
        inLine = inked;
    }
    return tops;
}

// Lines stand the style's line height apart, a multiple of the font size (24 px for 24/14 at
// 14), measured on the drawn label, also after its text changed, at a larger font and after a
// line break in the text, whether the text can be selected or not; a style without one keeps the
// font's own spacing.
TEST(SpacedLabel, DrawsItsLinesTheStylesLineHeightApart)
{
    const TessikTheme theme = tessikTheme(Brightness::Light);
    using Selection = SpacedLabel::Selection;
    struct Case
    {
        qreal size;
        std::optional<qreal> lineHeight;
        Selection selection;
    };
    const Case cases[] = {
        {14, 24.0 / 14, Selection::Selectable},
        {16, 2.0, Selection::Selectable},
        {14, 1.55, Selection::Selectable},
        {16, 1.6, Selection::Selectable},
        {14, std::nullopt, Selection::Selectable},
        {17, 1.45, Selection::None},
        {13, 1.4, Selection::None},
        {20, 1.6, Selection::None},
        {14, std::nullopt, Selection::None},
    };
    const QString text =
        QStringLiteral("Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx Hx\nHx Hx");
    for (const Case &c : cases) {
        const bool selectable = c.selection == Selection::Selectable;
        SCOPED_TRACE(c.size * 100 + c.lineHeight.value_or(0) + (selectable ? 0 : 0.001));
        TextStyle style = textStyle(theme, TextRole::BodyMedium);
        style.size = c.size;
        style.lineHeight = c.lineHeight;
        style.color = Qt::black;
        SpacedLabel label(QStringLiteral("Hx"), style, theme, nullptr, c.selection);
        label.setText(text);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(label.textInteractionFlags().testFlag(Qt::TextSelectableByMouse), selectable);
        label.resize(150, label.heightForWidth(150));
        const QList<int> tops = inkedLineTops(label);
        ASSERT_GE(tops.size(), 3);
        const qreal expected =
            c.lineHeight ? *c.lineHeight * c.size : QFontMetricsF(label.font()).lineSpacing();
        EXPECT_NEAR(label.lineSpacing(), c.lineHeight ? expected : 0, 0.01);
        for (qsizetype i = 1; i < tops.size(); ++i)
            EXPECT_NEAR(tops.at(i) - tops.at(i - 1), expected, 1.0) << "line " << i;
        EXPECT_NEAR(label.height(), tops.size() * expected, tops.size() + 2.0)
            << "the label is as tall as its spaced lines";
    }
}

TEST(AppLayout, WidthClasses)
{
    struct Case
    {
        qreal width;
        bool mobile;
        bool wide;
        qreal margin;
    };
    const Case cases[] = {
        {1200, false, true, 32}, {1199.5, false, false, 32}, {1600, true, false, 32},
        {640, false, false, 32}, {639, false, false, 24},    {0, false, false, 24},
    };
    for (const Case &c : cases) {
        const AppLayout layout = AppLayout::forWidth(c.width, c.mobile);
        EXPECT_EQ(layout.wide, c.wide) << c.width;
        EXPECT_EQ(layout.margin(), c.margin) << c.width;
    }
}

TEST(Capitalize, FirstCharacterOnly)
{
    EXPECT_EQ(capitalize(""), "");
    EXPECT_EQ(capitalize("justify"), "Justify");
    EXPECT_EQ(capitalize("Already"), "Already");
    EXPECT_EQ(capitalize("élan vital"), "Élan vital");
    EXPECT_EQ(capitalize(QString::fromUtf8("\xF0\x90\x90\xA8x")),
              QString::fromUtf8("\xF0\x90\x90\x80x"));
}

TEST(AppPageHeading, LogoAndTitleSizeFollowTheWindow)
{
    struct Case
    {
        int width;
        bool logo;
        int titleSize;
    };
    for (const Case &c :
         {Case{359, true, 24}, Case{400, true, 28}, Case{1300, false, 32}, Case{1000, false, 28}}) {
        SCOPED_TRACE(c.width);
        Window window(c.width);
        auto *heading = window.show(new AppPageHeading("Library", tessikTheme(Brightness::Light)));
        EXPECT_EQ(heading->logo()->isVisible(), c.logo);
        EXPECT_EQ(heading->titleLabel()->font().pixelSize(), c.titleSize);
        EXPECT_EQ(heading->titleLabel()->font().weight(), QFont::DemiBold);
    }
}

TEST(AppContentFrame, SideMarginsOfTheWindow)
{
    for (const auto &[width, margin] : {std::pair{639, 24}, std::pair{640, 32}}) {
        Window window(width);
        auto *body = new QWidget;
        window.show(new AppContentFrame(body));
        const QPoint origin = body->mapTo(window.root.get(), QPoint(0, 0));
        const int rootMargin = window.root->layout()->contentsMargins().left();
        EXPECT_EQ(origin.x() - rootMargin, margin) << width;
        EXPECT_EQ(window.root->width() - rootMargin * 2 - body->width(), margin * 2) << width;
    }
}

TEST(AppScrollableHeader, ScrollsInsideItsLimit)
{
    Window window(700);
    auto *column = new QWidget;
    column->setMinimumHeight(500);
    auto *header = window.show(new AppScrollableHeader(120, column));
    EXPECT_LE(header->height(), 120);
    EXPECT_GT(header->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(AppScrollableHeader::topInset(640), 32);
    EXPECT_EQ(AppScrollableHeader::topInset(639), 28);
}

TEST(TessikIcon, CircleIsADotInTheSurroundingColour)
{
    const TessikTheme theme = tessikTheme(Brightness::Dark);
    Window window(400, theme);
    auto *dot = window.show(new TessikIcon("Circle", 8));
    EXPECT_EQ(dot->size(), QSize(8, 8));
    EXPECT_EQ(dot->iconColor(), theme.scheme.onSurface);
    const QImage image = grab(dot);
    EXPECT_EQ(image.pixelColor(4, 4), theme.scheme.onSurface);

    auto *search = window.show(new TessikIcon("Search", std::nullopt, Qt::red));
    EXPECT_EQ(search->size(), QSize(18, 18));
    EXPECT_EQ(search->iconColor(), QColor(Qt::red));
}

TEST(TessikLogo, TintFollowsBrightness)
{
    Window light(400);
    auto *lightLogo = light.show(new TessikLogo(30));
    EXPECT_EQ(lightLogo->tint(), QColor::fromRgba(0xFF33708A));
    EXPECT_EQ(lightLogo->accessibleName(), "Tessik Reader");

    const TessikTheme dark = tessikTheme(Brightness::Dark);
    Window darkWindow(400, dark);
    auto *darkLogo = darkWindow.show(new TessikLogo(30));
    EXPECT_EQ(darkLogo->tint(), dark.scheme.primary);
    // The mark's centre is the cut-out stem of its letter; its corner ring is painted.
    const QImage image = grab(darkLogo);
    EXPECT_EQ(image.pixelColor(4, 15).rgb(), dark.scheme.primary.rgb());

    // The same mark drawn again after the theme changed under it takes the new tint.
    applyTheme(darkWindow.root.get(), tessikTheme(Brightness::Light));
    testsupport::drainEvents();
    EXPECT_EQ(grab(darkLogo).pixelColor(4, 15).rgb(), QColor::fromRgba(0xFF33708A).rgb());
}

TEST(TessikSwitchRow, ReportsTheOppositeValueAndNeverFlipsItself)
{
    const TessikTheme theme = tessikTheme(Brightness::Light);
    Window window(400, theme);
    QList<bool> changes;
    auto *row = window.show(new TessikSwitchRow(
        "Dark mode", "Use a dark theme", false, [&](bool v) { changes.append(v); }, theme));
    EXPECT_TRUE(row->toggle()->isEnabled());
    EXPECT_EQ(row->toggle()->accessibleName(), "Dark mode");
    EXPECT_EQ(row->toggle()->size(), QSize(32, 20));
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_EQ(changes, QList<bool>{true});
    EXPECT_FALSE(row->toggle()->value());
    row->setValue(true);
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_EQ(changes, (QList<bool>{true, false}));

    auto *fixed = window.show(new TessikSwitchRow("Locked", "", true, {}, theme));
    EXPECT_FALSE(fixed->toggle()->isEnabled());
    QTest::mouseClick(fixed->toggle(), Qt::LeftButton);
    EXPECT_TRUE(fixed->toggle()->value());
}

TEST(TessikColorSwatch, TapsAndLabels)
{
    Window window(400);
    int taps = 0;
    auto *swatch = window.show(new TessikColorSwatch(
        "Greens", false, [&] { ++taps; }, "Green highlight"));
    EXPECT_EQ(swatch->size(), QSize(42, 42));
    EXPECT_EQ(swatch->toolTip(), "Green highlight");
    EXPECT_EQ(swatch->accessibleName(), "Green highlight");
    QTest::mouseClick(swatch, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(grab(swatch).pixelColor(21, 21), QColor::fromRgba(0xFF6F9B68));
}

TEST(TessikEmptyState, TitleAndMessage)
{
    const TessikTheme theme = tessikTheme(Brightness::Light);
    Window window(400, theme);
    auto *empty = window.show(new TessikEmptyState("No highlights yet", "Select text.", theme));
    auto *title = empty->findChild<QLabel *>("empty-state-title");
    auto *message = empty->findChild<QLabel *>("empty-state-message");
    ASSERT_TRUE(title && message);
    EXPECT_EQ(title->font().pixelSize(), 20);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), theme.scheme.onSurface);
    EXPECT_EQ(message->font().pixelSize(), 12);
    EXPECT_EQ(message->palette().color(QPalette::WindowText), theme.scheme.onSurfaceVariant);
    EXPECT_EQ(empty->findChild<TessikIcon *>()->name(), "BookOpen");
}

TEST(AppSearchDecoration, BordersByBrightness)
{
    const TessikTheme light = tessikTheme(Brightness::Light);
    const TessikTheme dark = tessikTheme(Brightness::Dark);
    const FieldDecoration l = appSearchDecoration(light);
    const FieldDecoration d = appSearchDecoration(dark);
    EXPECT_EQ(l.hint, "Search highlights, books, or authors…");
    EXPECT_EQ(l.iconName, "Search");
    EXPECT_EQ(l.iconSize, 20);
    EXPECT_EQ(l.radius, 24);
    EXPECT_EQ(l.enabledBorder, light.dividerColor);
    EXPECT_EQ(d.enabledBorder.alpha(), 0);
    EXPECT_EQ(l.focusedBorder, light.scheme.primary);
    EXPECT_EQ(d.focusedBorder, dark.scheme.primary);

    QLineEdit field;
    applyFieldDecoration(&field, l);
    applyFieldDecoration(&field, l);
    EXPECT_EQ(field.placeholderText(), l.hint);
    EXPECT_EQ(field.actions().size(), 1);
}

// A redraw leaves no turn of the event loop in which a shown panel lacks its rows: a button
// about to be there must not look gone to a screen reader or the test driver.
TEST(RedrawnPanel, RowsOfARedrawAreShownAtOnceAndHiddenOnesStayHidden)
{
    Window window(400);
    TwoRowPanel *panel = window.show(new TwoRowPanel);
    panel->redrawNow();
    const auto *button = panel->findChild<QPushButton *>(QStringLiteral("panel-button"));
    const auto *hidden = panel->findChild<QLabel *>(QStringLiteral("panel-hidden"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(hidden->isVisible());
}

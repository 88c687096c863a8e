#include "ai/tessik_color_swatch.h"
#include "event_loop.h"
#include "study/highlight_category.h"
#include "ui/app_page_heading.h"
#include "ui/application_assets.h"
#include "ui/bundled_fonts.h"
#include "ui/field_decoration.h"
#include "ui/page_controls.h"
#include "ui/search_input.h"
#include "ui/tessik_empty_state.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_switch_row.h"
#include "ui/theme_style.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace shell;

namespace {

QWidget *buttonRow(const TessikTheme &theme)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const char *variant : {"filled", "outlined", "text"}) {
        auto *button = new QPushButton(QString(variant).replace(0, 1, QChar(variant[0]).toUpper()));
        button->setProperty(kVariantProperty, QString(variant));
        layout->addWidget(button);
    }
    for (const char *name : {"Settings", "Highlighter", "Vocabulary", "Trash2"}) {
        auto *button = new QToolButton;
        button->setIcon(TessikIcon::pixmap(name, 20, theme.iconButtons.foreground,
                                           button->devicePixelRatioF()));
        button->setIconSize(QSize(20, 20));
        button->setToolTip(name);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return row;
}

QWidget *swatchRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const QString &category : study::highlightCategories())
        layout->addWidget(
            new TessikColorSwatch(category, false, {}, study::highlightSingularLabel(category)));
    layout->addStretch(1);
    return row;
}

QWidget *textStyles(const TessikTheme &theme)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::pair<TextRole, const char *> roles[] = {
        {TextRole::HeadlineSmall, "Headline in the serif"},
        {TextRole::TitleLarge, "A title in the serif"},
        {TextRole::TitleMedium, "Title medium in Inter"},
        {TextRole::BodyMedium, "Body text: the quick brown fox jumps over the lazy dog."},
        {TextRole::BodySmall, "Body small, secondary text"},
        {TextRole::LabelSmall, "LABEL SMALL"},
    };
    for (const auto &[role, text] : roles) {
        auto *label = new QLabel(text);
        applyTextStyle(label, role, theme);
        layout->addWidget(label);
    }
    auto *lora = new QLabel(QStringLiteral("1.5× in Lora"));
    QFont font(QStringLiteral("Lora"));
    font.setPixelSize(24);
    font.setWeight(QFont::Medium);
    lora->setFont(font);
    layout->addWidget(lora);
    return column;
}

std::unique_ptr<QWidget> gallery(const TessikTheme &theme)
{
    auto root = std::make_unique<QWidget>();
    applyTheme(root.get(), theme);
    auto *layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(new AppPageHeading(QStringLiteral("Library"), theme));
    layout->addWidget(new SearchInput(QString(), {}, appSearchDecoration(theme)));
    layout->addWidget(textStyles(theme));
    layout->addWidget(buttonRow(theme));
    layout->addWidget(swatchRow());
    auto *card = new QFrame;
    card->setProperty(kCardProperty, true);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(new TessikSwitchRow(
        QStringLiteral("Vocabulary matches"), QStringLiteral("Underline saved words in books"),
        true, [](bool) {}, theme));
    cardLayout->addWidget(new TessikSwitchRow(QStringLiteral("Locked setting"),
                                              QStringLiteral("Shown without a handler"), false, {},
                                              theme));
    layout->addWidget(card);
    auto *divider = new QFrame;
    divider->setProperty(kDividerProperty, true);
    layout->addWidget(divider);
    layout->addWidget(new TessikEmptyState(QStringLiteral("No highlights yet"),
                                           QStringLiteral("Select text in a book to add one."),
                                           theme));
    layout->addWidget(new PageControls(
        QJsonObject{{"total", 200}, {"offset", 60}, {"nextOffset", 120}}, {}, theme));
    root->resize(560, 1000);
    return root;
}

} // namespace

// Writes shell-controls-light.png and shell-controls-dark.png into the build folder's
// screenshots/ for people to look at.
TEST(ControlGallery, ScreenshotsInLightAndDark)
{
    registerBundledFonts(applicationAssets());
    const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto &[name, theme] :
         {std::pair{"light", tessikTheme(Brightness::Light)},
          std::pair{"dark", tessikTheme(Brightness::Dark)},
          std::pair{"reader-sepia", tessikReaderWindowTheme("sepia")}}) {
        SCOPED_TRACE(name);
        auto root = gallery(theme);
        root->show();
        testsupport::drainEvents();
        const QImage image = root->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(2, 2), theme.pageBackground);
        const QString path = folder + QStringLiteral("/shell-controls-%1.png").arg(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
}

#include "reader/reader_options_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/fitting_scroll_area.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/theme_style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace shell {

namespace {

enum class Shown { NotForPdf, Always, PersonalBuild, VolumeControls };

struct OptionRule
{
    ReaderOptionsPanel::Option option;
    Shown shown;
};

const QList<OptionRule> &optionRules()
{
    static const QList<OptionRule> rules{
        {{"showReadingStatus", "Show reading status",
          "Display time, page, chapter, and battery at the bottom of the page."},
         Shown::NotForPdf},
        {{"hideMatchedVocabulary", "Hide matched vocabulary",
          "Hide vocabulary underlines without changing the matching choices for highlight "
          "colors."},
         Shown::Always},
        {{"hideMatchedVocabularyPackTerms", "Hide matched vocabulary pack terms",
          QString::fromUtf8("Hide underlines for terms from the book\u2019s vocabulary pack.")},
         Shown::PersonalBuild},
        {{"tapPageEdgesToNavigate", "Tap page edges to navigate",
          "Tap the left or right edge of the page to move one page backward or forward."},
         Shown::Always},
        {{"turnPagesWithVolumeControls", "Turn pages with volume controls",
          "Use Volume Up for the previous page and Volume Down for the next page."},
         Shown::VolumeControls},
        {{"removePublisherStyles", "Remove publisher styles",
          QString::fromUtf8(
              "Ignore the book\u2019s own alignment, text sizes and emphasis styles.")},
         Shown::NotForPdf},
    };
    return rules;
}

bool isShown(Shown shown, const app::HalvoController &controller)
{
    switch (shown) {
    case Shown::NotForPdf:
        return !controller.isPdf();
    case Shown::Always:
        return true;
    case Shown::PersonalBuild:
        return controller.personalBuild();
    case Shown::VolumeControls:
        return controller.readerState.value(QLatin1String("volumeControlsAvailable")) ==
               QJsonValue(true);
    }
    return false;
}

} // namespace

ReaderOptionsPanel::ReaderOptionsPanel(app::HalvoController &controller, const TessikTheme &theme,
                                       QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

QList<ReaderOptionsPanel::Option>
ReaderOptionsPanel::shownOptions(const app::HalvoController &controller)
{
    QList<Option> options;
    for (const OptionRule &rule : optionRules()) {
        if (isShown(rule.shown, controller))
            options.append(rule.option);
    }
    return options;
}

void ReaderOptionsPanel::build(QVBoxLayout *column)
{
    auto *scroll = new FittingScrollArea;
    scroll->setObjectName(QStringLiteral("reader-options"));
    auto *rows = new QWidget;
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QJsonObject preferences = controller_.preferences();
    for (const Option &option : shownOptions(controller_))
        layout->addWidget(optionRow(option, preferences.value(option.key) == QJsonValue(true)));
    layout->addStretch(1);
    scroll->setWidget(rows);
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    column->addWidget(scroll);
}

QWidget *ReaderOptionsPanel::optionRow(const Option &option, bool value)
{
    const QString key = option.key;
    auto set = [&controller = controller_, key](bool next) {
        startAction(controller, controller.setPreferences(QJsonObject{{key, next}}));
    };
    auto *row = new TapRow([set, value] { set(!value); });
    row->setObjectName(QStringLiteral("reader-option-") + key);
    row->setAccessibleName(option.title);
    row->setStyleSheet(QStringLiteral("shell--TapRow#%1 { border-bottom: 1px solid %2; }")
                           .arg(row->objectName(), cssColor(theme_.dividerColor)));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 20, 0, 20);
    line->setSpacing(12);
    auto *box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("reader-option-check-") + key);
    box->setChecked(value);
    box->setAccessibleName(option.title);
    box->setFixedSize(16, 20);
    connect(box, &QCheckBox::clicked, row, [set](bool checked) { set(checked); });
    line->addWidget(box, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *title = plainLabel(option.title, row);
    title->setWordWrap(true);
    applyTextStyle(title, TextRole::TitleMedium, theme_);
    texts->addWidget(title);
    QLabel *description = plainLabel(option.description, row);
    description->setWordWrap(true);
    TextStyle muted = textStyle(theme_, TextRole::BodyMedium);
    muted.color = theme_.scheme.onSurfaceVariant;
    applyTextStyle(description, muted, theme_);
    texts->addWidget(description);
    line->addLayout(texts, 1);
    return row;
}

} // namespace shell

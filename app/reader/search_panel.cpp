#include "reader/search_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/library_numbers.h"
#include "ui/field_decoration.h"
#include "ui/icon_button.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/recycled_rows.h"
#include "ui/tap_row.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace reader {

SearchPanel::SearchPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                         QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
{
    setObjectName(QStringLiteral("search-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *row = new QHBoxLayout;
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("search-field"));
    field_->setAccessibleName(QStringLiteral("Search text"));
    shell::FieldDecoration decoration = shell::inputDecoration(theme_);
    decoration.hint = QStringLiteral("Search text");
    shell::applyFieldDecoration(field_, decoration);
    connect(field_, &QLineEdit::returnPressed, this, &SearchPanel::submit);
    row->addWidget(field_, 1);
    QToolButton *search = shell::iconButton(QStringLiteral("Search"), 18, QStringLiteral("Search"),
                                            theme_.scheme.onSurface, this);
    search->setObjectName(QStringLiteral("search-submit"));
    connect(search, &QToolButton::clicked, this, &SearchPanel::submit);
    row->addWidget(search);
    column->addLayout(row);
    total_ = shell::plainLabel({}, this);
    total_->setObjectName(QStringLiteral("search-total"));
    shell::applyTextStyle(total_, shell::TextRole::BodyMedium, theme_);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(total_, 1);
    stop_ = shell::panelButton(QStringLiteral("Stop"), QStringLiteral("text"));
    stop_->setObjectName(QStringLiteral("search-stop"));
    stop_->setVisible(false);
    connect(stop_, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.cancelSearch()); });
    progressRow->addWidget(stop_);
    column->addLayout(progressRow);
    results_ = new QVBoxLayout;
    results_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(results_, 1);
    setFocusProxy(field_);
    connect(&controller_, &app::HalvoController::changed, this, &SearchPanel::follow);
    rebuildResults();
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
}

// "N matches", and while a long search runs (a large PDF's) how far it got: "Searching… 120 of
// 2415 · 40 matches"; "Stopped at …" once the reader stopped it.
QString SearchPanel::totalText(const QJsonObject &result)
{
    const auto number = [&](const char *key) {
        const QJsonValue value = result.value(QLatin1String(key));
        return library::displayNumber(value.isDouble() ? std::max(0.0, value.toDouble()) : 0);
    };
    const QString matches = number("total") + QStringLiteral(" matches");
    if (!result.contains(QLatin1String("searched")))
        return matches;
    const QString where = number("searched") + QStringLiteral(" of ") + number("count");
    return (result.contains(QLatin1String("stopped")) ? QStringLiteral("Stopped at ")
                                                      : QStringLiteral("Searching… ")) +
           where + QStringLiteral(" · ") + matches;
}

// An empty text is searched too: the runtime answers it.
void SearchPanel::submit()
{
    shell::startAction(controller_, controller_.search(field_->text()));
}

void SearchPanel::follow()
{
    if (controller_.searchResult == shown_ || rebuildQueued_)
        return;
    rebuildQueued_ = true;
    // Later, so that a row is not deleted under its own tap.
    QTimer::singleShot(0, this, [this] {
        rebuildQueued_ = false;
        rebuildResults();
    });
}

void SearchPanel::rebuildResults()
{
    shown_ = controller_.searchResult;
    total_->setText(totalText(shown_));
    stop_->setVisible(shown_.contains(QLatin1String("searched")) &&
                      !shown_.contains(QLatin1String("stopped")));
    delete rows_;
    rowResults_ = shown_.value(QLatin1String("results")).toArray();
    rows_ = new shell::RecycledRows([this](qsizetype index) { return buildRow(index); }, this);
    rows_->setObjectName(QStringLiteral("search-results"));
    rows_->setFrameShape(QFrame::NoFrame);
    results_->addWidget(rows_);
    rows_->appendRows(rowResults_.size());
}

QWidget *SearchPanel::buildRow(qsizetype index) const
{
    const QJsonObject result = rowResults_.at(index).toObject();
    auto *row = new shell::TapRow([&controller = controller_, result] {
        shell::startAction(controller, controller.command(QStringLiteral("search.navigate"),
                                                          QJsonObject{{"result", result}}));
    });
    row->setObjectName(QStringLiteral("search-result-%1").arg(index));
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(12, 8, 12, 8);
    lines->setSpacing(2);
    const auto text = [&](const char *key) { return result.value(QLatin1String(key)).toString(); };
    QLabel *title = shell::plainLabel(text("before") + text("match") + text("after"));
    title->setObjectName(QStringLiteral("search-result-title"));
    title->setWordWrap(true);
    shell::applyTextStyle(title, theme_.listRows.title, theme_);
    lines->addWidget(title);
    QLabel *section = shell::plainLabel(text("section"));
    section->setObjectName(QStringLiteral("search-result-section"));
    section->setWordWrap(true);
    shell::applyTextStyle(section, theme_.listRows.subtitle, theme_);
    lines->addWidget(section);
    row->setAccessibleName(title->text());
    return row;
}

} // namespace reader

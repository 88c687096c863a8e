#include "ui/search_input.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace shell {

SearchInput::SearchInput(const QString &query, OnSearch onSearch, const FieldDecoration &decoration,
                         QWidget *parent, SingleShotTimerFactory timerFactory)
    : QWidget(parent)
    , field_(new QLineEdit(query, this))
    , onSearch_(std::move(onSearch))
    , pause_(timerFactory ? timerFactory() : std::make_unique<QtSingleShotTimer>())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    field_->setObjectName(QStringLiteral("search-input-field"));
    applyFieldDecoration(field_, decoration);
    connect(field_, &QLineEdit::textChanged, this, &SearchInput::textEdited);
    connect(field_, &QLineEdit::returnPressed, this, &SearchInput::submitted);
}

SearchInput::~SearchInput()
{
    // A search the user typed into a page that is going away is not run.
    pause_->cancel();
}

void SearchInput::textEdited(const QString &text)
{
    pause_->start(kPauseMs, [this, text] {
        if (onSearch_)
            onSearch_(text);
    });
}

void SearchInput::submitted()
{
    pause_->cancel();
    if (onSearch_)
        onSearch_(field_->text());
}

} // namespace shell

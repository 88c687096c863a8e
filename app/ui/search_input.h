#pragma once

#include "ui/field_decoration.h"
#include "ui/single_shot_timer.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;

namespace shell {

// A search field that reports its text once typing pauses, or at once on Return.
class SearchInput : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPauseMs = 180;

    using OnSearch = std::function<void(const QString &)>;

    // `query` is read only here: the field owns its text afterwards.
    SearchInput(const QString &query, OnSearch onSearch, const FieldDecoration &decoration,
                QWidget *parent = nullptr, SingleShotTimerFactory timerFactory = {});
    ~SearchInput() override;

    QLineEdit *field() const { return field_; }

private:
    void textEdited(const QString &text);
    void submitted();

    QLineEdit *field_;
    OnSearch onSearch_;
    std::unique_ptr<SingleShotTimer> pause_;
};

} // namespace shell

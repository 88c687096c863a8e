#pragma once

#include <QJsonObject>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

namespace shell {

// Asks for the next page of a list once its scroll area comes within 300 pixels of the end.
class ContinuousPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kNearEnd = 300;

    using OnLoad = std::function<void(qint64 nextOffset)>;

    // Watches only the child's own scroll bar, not those of scroll areas inside it.
    ContinuousPage(const QJsonObject &data, bool loading, OnLoad onLoad, QAbstractScrollArea *child,
                   QWidget *parent = nullptr);

    // The owner hands over each new state; a new page, or the end of a load, allows another ask.
    void setPage(const QJsonObject &data, bool loading);
    bool requested() const { return requested_; }
    QAbstractScrollArea *child() const { return child_; }

    // The offset to ask for after a scroll that left `remaining` pixels, if any.
    static std::optional<qint64> nextOffsetToLoad(const QJsonObject &data, bool loading,
                                                  bool requested, qint64 remaining);

private:
    void scrolled();

    QJsonObject data_;
    bool loading_;
    OnLoad onLoad_;
    QAbstractScrollArea *child_;
    bool requested_ = false;
};

} // namespace shell

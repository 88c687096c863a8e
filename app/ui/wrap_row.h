#pragma once

#include <QLayout>
#include <QList>

namespace shell {

// A row of widgets at their preferred sizes that wraps onto a new line where the width ends.
class WrapRow final : public QLayout
{
public:
    explicit WrapRow(int spacing);
    ~WrapRow() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (when `apply`); answers the height they take.
    int place(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> items_;
    int spacing_;
};

} // namespace shell

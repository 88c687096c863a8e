#pragma once

#include <QScrollArea>

namespace shell {

// A column of header rows that scrolls inside itself once it is taller than its limit.
class AppScrollableHeader : public QScrollArea
{
    Q_OBJECT

public:
    AppScrollableHeader(qreal maxHeight, QWidget *column, QWidget *parent = nullptr);

    // 32 from 640 wide, else 28.
    static int topInset(qreal windowWidth);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *inset_;
};

} // namespace shell

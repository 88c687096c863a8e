#pragma once

#include <QString>
#include <QWidget>

namespace library {

// The drawn cover of a book without a usable image: a pale gradient, a book icon and the title.
class LibraryFallbackCover : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxTitleLines = 4;

    explicit LibraryFallbackCover(const QString &title, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString title_;
};

} // namespace library

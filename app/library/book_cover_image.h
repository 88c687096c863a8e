#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace library {

// A cover value or cover address shown filling its box: its shape is kept and what overflows is
// cropped. When the image cannot be shown the fallback is built in its place.
class BookCoverImage : public QWidget
{
    Q_OBJECT

public:
    using Fallback = std::function<QWidget *(QWidget *parent)>;

    BookCoverImage(const QString &coverUrl, Fallback fallback, QWidget *parent = nullptr);

    // Loads a new source only when the address differs from the shown one.
    void setCoverUrl(const QString &coverUrl);
    // Whether the fallback stands in for the image.
    bool showsFallback() const { return fallbackView_ != nullptr; }

    // The image of a cover value or of a local image address; a null image when it cannot be
    // read. Addresses on the network are not fetched.
    static QImage load(const QString &coverUrl);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSource();

    QString coverUrl_;
    Fallback fallback_;
    QImage image_;
    QPointer<QWidget> fallbackView_;
};

} // namespace library

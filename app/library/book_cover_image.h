#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace library {

// Fetches the bytes of a cover address on the network; fails for an address it cannot serve.
using CoverFetch = std::function<QCoro::Task<QByteArray>(QUrl address)>;

// A cover value or cover address shown filling its box: its shape is kept and what overflows is
// cropped. When the image cannot be shown the fallback is built in its place.
class BookCoverImage : public QWidget
{
    Q_OBJECT
    // False while a cover on the network is being fetched: until then neither the image nor the
    // fallback is drawn.
    Q_PROPERTY(bool settled READ settled)

public:
    using Fallback = std::function<QWidget *(QWidget *parent)>;

    BookCoverImage(const QString &coverUrl, Fallback fallback, CoverFetch fetch = {},
                   QWidget *parent = nullptr);

    // Loads a new source only when the address differs from the shown one.
    void setCoverUrl(const QString &coverUrl);
    // Whether the fallback stands in for the image.
    bool showsFallback() const { return fallbackView_ != nullptr; }
    bool settled() const { return !fetching_; }
    const QImage &image() const { return image_; }

    // The image of a cover value or of a local image address; a null image when it cannot be
    // read or is an address on the network.
    static QImage load(const QString &coverUrl);
    static bool isNetworkAddress(const QString &coverUrl);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSource();
    void show(QImage image);
    static QCoro::Task<> fetchSource(QPointer<BookCoverImage> self, CoverFetch fetch, QUrl address,
                                     quint64 generation);

    QString coverUrl_;
    Fallback fallback_;
    CoverFetch fetch_;
    // Tells a late answer for an address that was replaced meanwhile from the current one.
    quint64 generation_ = 0;
    bool fetching_ = false;
    QImage image_;
    QPointer<QWidget> fallbackView_;
};

} // namespace library

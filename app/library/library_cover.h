#pragma once

#include "library/book_cover_image.h"

#include <QJsonObject>
#include <QWidget>

namespace library {

// The cover of one book in the library grid or list: the image (or the drawn fallback), a
// "File missing" banner for a linked book whose file is gone and a badge for narrated books.
class LibraryCover : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kDefaultWidth = 152;
    static constexpr QSize kListSize{74, 112};

    LibraryCover(const QJsonObject &book, bool list, qreal width, CoverFetch fetch,
                 QWidget *parent = nullptr);

    BookCoverImage *image() const { return image_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal radius_;
    QWidget *clip_;
    BookCoverImage *image_;
};

} // namespace library

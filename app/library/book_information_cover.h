#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace shell {
struct TessikTheme;
}

namespace library {

class BookCoverImage;

// The fixed 96 x 144 cover card of the book pages.
class BookInformationCover : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kSize{96, 144};

    BookInformationCover(const std::optional<QString> &coverUrl, const shell::TessikTheme &theme,
                         QWidget *parent = nullptr);

    // None when the book has no cover address.
    BookCoverImage *image() const { return image_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *clip_;
    BookCoverImage *image_ = nullptr;
};

} // namespace library

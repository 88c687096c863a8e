#pragma once

#include <QJsonObject>
#include <QString>

namespace app {

// The cover of a native cover-picker reply as a PNG data URL, scaled to fit 768 x 1152 pixels.
// Throws CoverError when the reply holds no usable image and library::CoverFormatError when
// its image cannot become a cover.
QString selectedBookCover(const QJsonObject &reply);

class CoverError : public std::exception
{
public:
    explicit CoverError(const char *text)
        : text_(text)
    {}
    const char *what() const noexcept override { return text_; }

private:
    const char *text_;
};

} // namespace app

#include "reader/reader_page_frame.h"

#include <algorithm>

namespace reader {

QRect ReaderPageFrame::place(const Input &input)
{
    const QSize &size = input.available;
    const bool landscape = size.width() > size.height();
    const bool heightMayChange = input.androidNative || size.width() < 768;
    const bool keep =
        taken_ && input.bookOpen && input.bookId == bookId_ && size.width() == size_.width() &&
        (size.height() == size_.height() || heightMayChange) && landscape == landscape_;
    if (keep)
        return rect_;
    const QMargins &in = input.insets;
    rect_ = QRect(in.left(), in.top(), std::max(0, size.width() - in.left() - in.right()),
                  std::max(0, size.height() - in.top() - in.bottom()));
    bookId_ = input.bookId;
    size_ = size;
    landscape_ = landscape;
    taken_ = true;
    return rect_;
}

} // namespace reader

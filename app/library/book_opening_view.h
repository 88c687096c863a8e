#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace app {
class HalvoController;
}
namespace shell {
class OpeningRing;
struct TessikTheme;
} // namespace shell

namespace library {

// The page shown while a book is being opened from the library, with a way to give up.
class BookOpeningView : public QWidget
{
    Q_OBJECT

public:
    BookOpeningView(std::function<void()> onCancel, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr, bool reducedMotion = false);

    // Whether the reader workspace shows this view: while the controller opens a book.
    static bool shownFor(const app::HalvoController &controller);

    QToolButton *cancelButton() const { return cancel_; }
    QColor background() const { return palette().color(QPalette::Window); }

    // Follows a new theme; the page colour fades to the new one over 200 ms.
    void setTheme(const shell::TessikTheme &theme);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setBackground(const QColor &color);
    void applyForeground(const shell::TessikTheme &theme);

    QToolButton *cancel_;
    shell::OpeningRing *ring_;
    QLabel *label_;
    QVariantAnimation *fade_;
    bool reducedMotion_;
};

} // namespace library

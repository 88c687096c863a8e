#pragma once

#include <QAbstractButton>

#include <functional>

namespace shell {

// A 36 × 36 rounded square in the colour of a highlight category; a button named by its label.
class TessikColorSwatch : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kSide = 36;
    static constexpr int kMargin = 3;

    TessikColorSwatch(const QString &family, bool selected, std::function<void()> onTap,
                      const QString &label, QWidget *parent = nullptr);

    QString family() const { return family_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString family_;
    bool selected_;
};

} // namespace shell

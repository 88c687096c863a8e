#pragma once

#include <QScrollArea>

#include <functional>

class QVBoxLayout;

namespace reader {

// A long list whose rows are built only around what is on screen: it starts at an anchor row
// and builds further rows downwards and upwards as they come near the visible part. Rows are
// kept in their true order, so a screen reader still reads them 0 … n − 1.
class ReaderContentsList : public QScrollArea
{
    Q_OBJECT

public:
    using MakeRow = std::function<QWidget *(int index)>;
    // How far beyond the visible part rows are built, in pixels.
    static constexpr int kBuildAhead = 400;

    ReaderContentsList(int count, MakeRow makeRow, QWidget *parent = nullptr);

    int count() const { return count_; }
    int anchor() const { return anchor_; }
    // Drops every built row and starts again from the row at `index` (clamped to the list).
    void setAnchor(int index);
    // The built row at `index`, or none.
    QWidget *builtRow(int index) const;
    int builtCount() const { return end_ - first_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fill();
    void addRow(int position, int index);
    int contentHeight() const;
    void fitContent();

    int count_;
    MakeRow makeRow_;
    QWidget *content_;
    QVBoxLayout *rows_;
    int anchor_ = 0;
    int first_ = 0;
    int end_ = 0;
    bool filling_ = false;
};

} // namespace reader

#include "event_loop.h"
#include "ui/continuous_page.h"
#include "ui/field_decoration.h"
#include "ui/page_controls.h"
#include "ui/search_input.h"
#include "ui/single_shot_timer.h"
#include "ui/theme_style.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace shell;

namespace {

QJsonObject page(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A timer that fires only when the test says so, and remembers what it was asked.
struct ManualTimer final : SingleShotTimer
{
    struct State
    {
        std::function<void()> action;
        int lastMs = -1;
        int starts = 0;
    };
    explicit ManualTimer(std::shared_ptr<State> state)
        : state(std::move(state))
    {}
    void start(int ms, std::function<void()> action) override
    {
        state->action = std::move(action);
        state->lastMs = ms;
        ++state->starts;
    }
    void cancel() override { state->action = nullptr; }
    std::shared_ptr<State> state;

    static bool fire(State &s)
    {
        auto action = std::move(s.action);
        s.action = nullptr;
        if (!action)
            return false;
        action();
        return true;
    }
};

struct SearchFixture
{
    SearchFixture()
        : timer(std::make_shared<ManualTimer::State>())
        , input(std::make_unique<SearchInput>(
              "fir", [this](const QString &q) { searches.append(q); },
              appSearchDecoration(tessikTheme(Brightness::Light)), nullptr,
              [state = timer] { return std::make_unique<ManualTimer>(state); }))
    {}
    std::shared_ptr<ManualTimer::State> timer;
    QStringList searches;
    std::unique_ptr<SearchInput> input;
};

} // namespace

TEST(SearchInput, ReportsAfterAPauseWithTheLatestText)
{
    SearchFixture f;
    EXPECT_EQ(f.input->field()->text(), "fir");
    EXPECT_EQ(f.timer->starts, 0);
    QTest::keyClicks(f.input->field(), "abc");
    EXPECT_EQ(f.timer->starts, 3);
    EXPECT_EQ(f.timer->lastMs, 180);
    EXPECT_TRUE(f.searches.isEmpty());
    EXPECT_TRUE(ManualTimer::fire(*f.timer));
    EXPECT_EQ(f.searches, QStringList{"firabc"});
    EXPECT_FALSE(ManualTimer::fire(*f.timer));

    QTest::keyClick(f.input->field(), Qt::Key_Backspace);
    QTest::keyClick(f.input->field(), Qt::Key_Return);
    EXPECT_EQ(f.searches, (QStringList{"firabc", "firab"}));
    // Return cancelled the pending pause: nothing more arrives.
    EXPECT_FALSE(ManualTimer::fire(*f.timer));
}

TEST(SearchInput, ClosingCancelsThePendingSearch)
{
    SearchFixture f;
    QTest::keyClicks(f.input->field(), "x");
    ASSERT_TRUE(f.timer->action);
    f.input.reset();
    EXPECT_FALSE(ManualTimer::fire(*f.timer));
    EXPECT_TRUE(f.searches.isEmpty());
}

TEST(SearchInput, RealTimerWaitsForThePause)
{
    QStringList searches;
    auto input = std::make_unique<SearchInput>(
        "", [&](const QString &q) { searches.append(q); },
        inputDecoration(tessikTheme(Brightness::Light)));
    QTest::keyClicks(input->field(), "abc");
    EXPECT_TRUE(searches.isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !searches.isEmpty(); }, 3000));
    EXPECT_EQ(searches, QStringList{"abc"});

    QTest::keyClicks(input->field(), "d");
    input.reset();
    // Another field's pause, begun after the closed one's: once it has run, the closed field's
    // pause would have ended too.
    QStringList later;
    auto other = std::make_unique<SearchInput>(
        "", [&](const QString &q) { later.append(q); },
        inputDecoration(tessikTheme(Brightness::Light)));
    QTest::keyClicks(other->field(), "e");
    EXPECT_TRUE(testsupport::waitUntil([&] { return !later.isEmpty(); }, 3000));
    EXPECT_EQ(searches, QStringList{"abc"});
}

namespace {

// Rows of two pictures of the same size that differ: the first and the last.
std::pair<int, int> differingRows(const QImage &one, const QImage &other)
{
    int top = one.height();
    int bottom = -1;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixel(x, y) != other.pixel(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {top, bottom};
}

struct IconCase
{
    const char *name;
    qreal iconSize;
    int textPixels;
};

} // namespace

// The search field's icon sits on the centre line of its text, at every size the screens use.
TEST(SearchInput, TheIconIsCentredOnTheTextLine)
{
    const IconCase cases[] = {
        {"library page", 20, 14},
        {"library, large text", 20, 20},
        {"highlights drawer", 18, 13},
        {"dense", 14, 13},
    };
    for (const IconCase &c : cases) {
        FieldDecoration decoration = appSearchDecoration(tessikTheme(Brightness::Light));
        decoration.iconSize = c.iconSize;
        decoration.hint.clear();
        FieldDecoration bare = decoration;
        bare.iconName.clear();
        // The field drawn as a screen shows it, without a blinking cursor.
        const auto picture = [&](const FieldDecoration &look, const QString &text) {
            SearchInput input(text, {}, look);
            QFont font = input.field()->font();
            font.setPixelSize(c.textPixels);
            input.field()->setFont(font);
            input.field()->setReadOnly(true);
            input.resize(400, input.sizeHint().height());
            input.show();
            testsupport::drainEvents();
            return input.field()->grab().toImage();
        };
        const QImage iconAndText = picture(decoration, "Bookshelf");
        const QImage icon = picture(decoration, "");
        // Letters without descenders: their ink spans the text's middle band.
        const auto [textTop, textBottom] = differingRows(iconAndText, icon);
        const auto [iconTop, iconBottom] = differingRows(icon, picture(bare, ""));
        ASSERT_LE(iconTop, iconBottom) << c.name << ": the icon is drawn";
        ASSERT_LE(textTop, textBottom) << c.name << ": the text is drawn";
        EXPECT_NEAR((iconTop + iconBottom) / 2.0, (textTop + textBottom) / 2.0, 1.0)
            << c.name << ": icon rows " << iconTop << "-" << iconBottom << ", text rows "
            << textTop << "-" << textBottom;
    }
}

TEST(ContinuousPage, DecidesWhenToAskForTheNextPage)
{
    const QJsonObject more = page(R"({"nextOffset": 60})");
    const QJsonObject last = page(R"({"items": []})");
    struct Case
    {
        QJsonObject data;
        bool loading;
        bool requested;
        qint64 remaining;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {more, false, false, 299, 60},
        {more, false, false, 300, std::nullopt},
        {more, false, false, -50, 60},
        {more, true, false, 0, std::nullopt},
        {more, false, true, 0, std::nullopt},
        {last, false, false, 0, std::nullopt},
        {page(R"({"nextOffset": 60.5})"), false, false, 0, std::nullopt},
        {page(R"({"nextOffset": "60"})"), false, false, 0, std::nullopt},
        {page(R"({"nextOffset": -60})"), false, false, 0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ContinuousPage::nextOffsetToLoad(c.data, c.loading, c.requested, c.remaining),
                  c.expected)
            << QJsonDocument(c.data).toJson().toStdString() << c.remaining;
}

TEST(ContinuousPage, AsksOnceUntilANewPageOrTheEndOfALoad)
{
    auto *list = new QListWidget;
    for (int i = 0; i < 200; ++i)
        list->addItem(QStringLiteral("Word %1").arg(i));
    QList<qint64> loads;
    ContinuousPage continuous(
        page(R"({"nextOffset": 60})"), false, [&](qint64 offset) { loads.append(offset); }, list);
    continuous.resize(300, 400);
    continuous.show();
    testsupport::drainEvents();
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 1000);

    bar->setValue(bar->maximum() - 301);
    EXPECT_TRUE(loads.isEmpty());
    bar->setValue(bar->maximum() - 299);
    EXPECT_EQ(loads, QList<qint64>{60});
    bar->setValue(bar->maximum());
    EXPECT_EQ(loads, QList<qint64>{60});

    // The same page handed over again, or a load starting, changes nothing.
    continuous.setPage(page(R"({"nextOffset": 60})"), true);
    bar->setValue(bar->maximum() - 1);
    EXPECT_EQ(loads.size(), 1);
    // The load ends: the next approach may ask again.
    continuous.setPage(page(R"({"nextOffset": 60})"), false);
    bar->setValue(bar->maximum());
    EXPECT_EQ(loads, (QList<qint64>{60, 60}));
    // A new page map resets too.
    continuous.setPage(page(R"({"nextOffset": 120})"), false);
    bar->setValue(bar->maximum() - 2);
    EXPECT_EQ(loads, (QList<qint64>{60, 60, 120}));
    // The last page never asks.
    continuous.setPage(page(R"({"items": []})"), false);
    bar->setValue(bar->maximum());
    EXPECT_EQ(loads.size(), 3);
}

TEST(PageControls, Arithmetic)
{
    struct Case
    {
        const char *json;
        const char *label;
        bool previous;
        qint64 previousOffset;
        bool next;
        qint64 nextOffset;
    };
    const Case cases[] = {
        {R"({})", "Page 1 of 1", false, 0, false, 0},
        {R"({"total": 0, "offset": 0})", "Page 1 of 1", false, 0, false, 0},
        {R"({"total": 121, "offset": 120})", "Page 3 of 3", true, 60, false, 0},
        {R"({"total": 61, "offset": 60})", "Page 2 of 2", true, 0, false, 0},
        {R"({"total": 61, "offset": 0, "nextOffset": 60})", "Page 1 of 2", false, 0, true, 60},
        {R"({"total": 200, "offset": 70, "nextOffset": 130})", "Page 2 of 4", true, 10, true, 130},
        {R"({"total": 30, "offset": 50})", "Page 1 of 1", true, 0, false, 0},
        {R"({"total": 99999999, "offset": 0})", "Page 1 of 99999", false, 0, false, 0},
        {R"({"total": "12", "offset": -60, "nextOffset": 1.5})", "Page 1 of 1", false, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const PageControlsModel m = PageControlsModel::of(page(c.json));
        EXPECT_EQ(m.label, c.label);
        EXPECT_EQ(m.previousEnabled, c.previous);
        EXPECT_EQ(m.previousOffset, c.previousOffset);
        EXPECT_EQ(m.nextEnabled, c.next);
        EXPECT_EQ(m.nextOffset, c.nextOffset);
    }
}

TEST(PageControls, ButtonsCallBackWithOffsets)
{
    QList<qint64> pages;
    PageControls controls(
        page(R"({"total": 200, "offset": 70, "nextOffset": 130})"),
        [&](qint64 offset) { pages.append(offset); }, tessikTheme(Brightness::Light));
    controls.show();
    EXPECT_EQ(controls.pageLabel()->text(), "Page 2 of 4");
    QTest::mouseClick(controls.previousButton(), Qt::LeftButton);
    QTest::mouseClick(controls.nextButton(), Qt::LeftButton);
    EXPECT_EQ(pages, (QList<qint64>{10, 130}));

    PageControls first(
        page(R"({"total": 0})"), [&](qint64 offset) { pages.append(offset); },
        tessikTheme(Brightness::Light));
    first.show();
    EXPECT_FALSE(first.previousButton()->isEnabled());
    EXPECT_FALSE(first.nextButton()->isEnabled());
    QTest::mouseClick(first.nextButton(), Qt::LeftButton);
    EXPECT_EQ(pages.size(), 2);
}

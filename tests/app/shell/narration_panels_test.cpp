#include "halvo_dialog_page.h"
#include "halvo_panel.h"
#include "playback_speed_panel.h"
#include "screens_fixture.h"
#include "sleep_timer_panel.h"
#include "tap_row.h"
#include "tessik_icon.h"
#include "theme_style.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

class NarrationPanelsTest : public ScreensTest
{
protected:
    // An open book whose narration state is `audio`, with one narration panel over it.
    void open(const QString &overlay, const QJsonValue &audio)
    {
        QJsonObject state{{"book", QJsonObject{{"format", "epub"}}}};
        if (!audio.isUndefined())
            state.insert("audio", audio);
        openReading("b1", state);
        mount();
        showOverlays({overlay});
    }

    template<typename T = QWidget> T *inPanel(const QString &overlay, const QString &key) const
    {
        QWidget *page = this->page(shell::HalvoDialogPage::key(0, overlay));
        return page ? page->findChild<T *>(key) : nullptr;
    }

    // The rate the last "audio.rate" carried, read back exactly as sent.
    double lastRate() const { return argsOf(transport->last("audio.rate"))["rate"].toDouble(); }

    QString filledPresets() const
    {
        QStringList filled;
        for (const double preset : shell::PlaybackSpeedPanel::kPresets) {
            const QString name =
                QStringLiteral("playback-speed-preset-") + QString::number(preset, 'f', 1);
            auto *button = inPanel<QPushButton>("playback-speed", name);
            if (button && button->property(shell::kVariantProperty) == "filled")
                filled.append(QString::number(preset, 'f', 1));
        }
        return filled.join(',');
    }
};

struct SpeedCase
{
    const char *name;
    QJsonValue audio;
    const char *rate;
    const char *description;
    bool minus;
    bool plus;
    const char *filled;
    int slider;
};

TEST_F(NarrationPanelsTest, PlaybackSpeedShowsTheRateItsStepsAndItsPreset)
{
    const SpeedCase cases[] = {
        {"no narration state", QJsonValue::Undefined, "1.0×", "Normal speed", true, true, "1.0", 5},
        {"no rate", QJsonObject{}, "1.0×", "Normal speed", true, true, "1.0", 5},
        {"rate not a number", QJsonObject{{"rate", "fast"}}, "1.0×", "Normal speed", true, true,
         "1.0", 5},
        {"slowest", QJsonObject{{"rate", 0.5}}, "0.5×", "Slower narration", false, true, "", 0},
        {"fastest", QJsonObject{{"rate", 3.0}}, "3.0×", "Faster narration", true, false, "", 25},
        {"between presets", QJsonObject{{"rate", 1.3}}, "1.3×", "Faster narration", true, true, "",
         8},
        // 1.1 - 0.1 in binary, as a sender without rounding would report it.
        {"binary noise", QJsonObject{{"rate", 1.1 - 0.1}}, "1.0×", "Normal speed", true, true,
         "1.0", 5},
        {"a preset", QJsonObject{{"rate", 1.5}}, "1.5×", "Faster narration", true, true, "1.5", 10},
    };
    for (const SpeedCase &c : cases) {
        SCOPED_TRACE(c.name);
        open("playback-speed", c.audio);
        auto *rate = inPanel<QLabel>("playback-speed", "playback-speed-rate");
        ASSERT_TRUE(rate);
        EXPECT_EQ(rate->text(), QString::fromUtf8(c.rate));
        EXPECT_EQ(inPanel<QLabel>("playback-speed", "playback-speed-description")->text(),
                  c.description);
        EXPECT_EQ(inPanel<QToolButton>("playback-speed", "playback-speed-decrease")->isEnabled(),
                  c.minus);
        EXPECT_EQ(inPanel<QToolButton>("playback-speed", "playback-speed-increase")->isEnabled(),
                  c.plus);
        EXPECT_EQ(filledPresets(), c.filled);
        EXPECT_EQ(inPanel<QSlider>("playback-speed", "playback-speed-slider")->value(), c.slider);
        EXPECT_EQ(transport->count("audio.rate"), 0); // showing the rate sends nothing
    }
}

// Every rate sent is a tenth exactly, however the one it steps from was reached.
TEST_F(NarrationPanelsTest, PlaybackSpeedSendsRatesRoundedToTenths)
{
    struct Case
    {
        const char *name;
        double from;
        const char *key;
        double sent;
    };
    const Case cases[] = {
        {"minus from between tenths", 0.55, "playback-speed-decrease", 0.5},
        {"minus to normal", 1.1, "playback-speed-decrease", 1.0},
        {"minus from noise", 1.2000000000000002, "playback-speed-decrease", 1.1},
        {"plus to the top", 2.95, "playback-speed-increase", 3.0},
        {"plus", 0.7, "playback-speed-increase", 0.8},
        {"preset", 1.0, "playback-speed-preset-1.5", 1.5},
        {"preset", 1.0, "playback-speed-preset-0.8", 0.8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open("playback-speed", QJsonObject{{"rate", c.from}});
        auto *button = inPanel<QAbstractButton>("playback-speed", c.key);
        ASSERT_TRUE(button);
        const int before = transport->count("audio.rate");
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return transport->count("audio.rate") == before + 1; }));
        EXPECT_EQ(lastRate(), c.sent);
    }
}

TEST_F(NarrationPanelsTest, PlaybackSpeedSliderSendsEachTenthItPasses)
{
    open("playback-speed", QJsonObject{{"rate", 1.0}});
    auto *slider = inPanel<QSlider>("playback-speed", "playback-speed-slider");
    ASSERT_TRUE(slider);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return transport->count("audio.rate") == 1; }));
    EXPECT_EQ(lastRate(), 1.1);
    QTest::keyClick(slider, Qt::Key_End);
    ASSERT_TRUE(waitUntil([&] { return transport->count("audio.rate") == 2; }));
    EXPECT_EQ(lastRate(), 3.0);
    QTest::keyClick(slider, Qt::Key_Home);
    ASSERT_TRUE(waitUntil([&] { return transport->count("audio.rate") == 3; }));
    EXPECT_EQ(lastRate(), 0.5);
}

QStringList checkedRows(QWidget *panel)
{
    QStringList rows;
    for (auto *row : panel->findChildren<shell::TapRow *>()) {
        const bool checked = row->findChild<shell::TessikIcon *>() != nullptr;
        EXPECT_EQ(row->property("selected").toBool(), checked) << row->objectName().toStdString();
        if (checked)
            rows.append(row->objectName());
    }
    return rows;
}

TEST_F(NarrationPanelsTest, SleepTimerChecksTheCurrentOption)
{
    struct Case
    {
        const char *name;
        QJsonValue audio;
        const char *checked;
    };
    const Case cases[] = {
        {"no narration state", QJsonValue::Undefined, "sleep-timer-off"},
        {"no timer", QJsonObject{}, "sleep-timer-off"},
        {"timer without option", QJsonObject{{"sleepTimer", QJsonObject{}}}, "sleep-timer-off"},
        {"section", QJsonObject{{"sleepTimer", QJsonObject{{"option", "section"}}}},
         "sleep-timer-section"},
        {"minutes", QJsonObject{{"sleepTimer", QJsonObject{{"option", 15}}}}, "sleep-timer-15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open("sleep-timer", c.audio);
        QWidget *page = this->page(shell::HalvoDialogPage::key(0, "sleep-timer"));
        ASSERT_TRUE(page);
        auto *body = page->findChild<shell::SleepTimerPanel *>();
        ASSERT_TRUE(body);
        QStringList order;
        for (auto *row : body->findChildren<shell::TapRow *>())
            order.append(row->objectName());
        EXPECT_EQ(order, (QStringList{"sleep-timer-off", "sleep-timer-section", "sleep-timer-5",
                                      "sleep-timer-10", "sleep-timer-15", "sleep-timer-30",
                                      "sleep-timer-45", "sleep-timer-60"}));
        EXPECT_EQ(checkedRows(body), QStringList{c.checked});
    }
}

TEST_F(NarrationPanelsTest, SleepTimerSendsTheChoiceAndClosesOnceTaken)
{
    struct Case
    {
        const char *row;
        QJsonValue option;
    };
    for (const Case &c : {Case{"sleep-timer-section", "section"}, Case{"sleep-timer-15", 15}}) {
        SCOPED_TRACE(c.row);
        transport->respond("audio.sleepTimer", QJsonValue());
        open("sleep-timer", QJsonObject{});
        auto *row = inPanel<shell::TapRow>("sleep-timer", c.row);
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return controller->current().overlays.isEmpty(); }));
        const QJsonValue sent = argsOf(transport->last("audio.sleepTimer"))["option"];
        EXPECT_EQ(sent, c.option);
        EXPECT_EQ(sent.isDouble(), c.option.isDouble()); // minutes go as a number
    }
}

TEST_F(NarrationPanelsTest, SleepTimerStaysOpenWhenTheChoiceFails)
{
    transport->respondError("audio.sleepTimer", "audio", "Narration is not available.");
    open("sleep-timer", QJsonObject{});
    QTest::mouseClick(inPanel<shell::TapRow>("sleep-timer", "sleep-timer-30"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    drainEvents();
    EXPECT_EQ(controller->current().overlays, QStringList{"sleep-timer"});
    EXPECT_TRUE(controller->lastError->contains(QStringLiteral("Narration is not available.")));
}

} // namespace

#include "reader/narration_return_button.h"
#include "reader/playback_speed_panel.h"
#include "reader/reader_narration_follow.h"
#include "reader/sleep_timer_panel.h"
#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "shell/halvo_panel.h"
#include "ui/spinning_icon.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_switch_row.h"
#include "ui/theme_style.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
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

namespace {

class AudioPanelsTest : public NarrationPanelsTest
{
protected:
    // An open book with these narration settings and narration state, and `overlays` over it.
    void open(const QStringList &overlays, const QJsonObject &settings,
              const QJsonObject &audio = {})
    {
        openReading("b1", {{"book", QJsonObject{{"format", "epub"}}},
                           {"audioSettings", settings},
                           {"audio", audio}});
        mount();
        for (qsizetype n = 1; n <= overlays.size(); ++n)
            showOverlays(overlays.mid(0, n));
    }

    template<typename T = QWidget> T *shown(const QString &key) const { return visible<T>(key); }

    QStringList radioRows(const QString &overlay) const
    {
        QStringList rows;
        QWidget *page = this->page(shell::HalvoDialogPage::key(
            static_cast<int>(controller->current().overlays.indexOf(overlay)), overlay));
        if (page) {
            for (auto *row : page->findChildren<QRadioButton *>())
                rows.append(row->text());
        }
        return rows;
    }
};

const QJsonObject kReady{{"ready", true}, {"canPreview", true}};

// A radio button takes a click on its indicator and its text, not on the rest of its row.
QPoint onIndicator(const QWidget *row)
{
    return {8, row->height() / 2};
}

QJsonObject settingsWith(const QJsonObject &tts, QJsonObject more = kReady)
{
    more.insert("tts", tts);
    return more;
}

TEST_F(AudioPanelsTest, ProvidersOfferedWithoutAnAccount)
{
    ASSERT_FALSE(controller->hasAccount);
    struct Case
    {
        bool offline;
        QStringList rows;
    };
    for (const Case &c :
         {Case{false, {"System TTS"}}, Case{true, {"System TTS", "Kokoro (offline)"}}}) {
        QJsonObject settings = settingsWith({{"provider", "system"}});
        settings.insert("offlineAvailable", c.offline);
        open({"audio", "audio-provider"}, settings);
        EXPECT_EQ(radioRows("audio-provider"), c.rows);
    }
}

TEST_F(AudioPanelsTest, SectionsFollowTheStoredProvider)
{
    struct Case
    {
        const char *name;
        QJsonObject settings;
        QString providerLabel;
        QStringList buttons; // choice buttons shown, besides the provider's
        bool systemNote;
    };
    const Case cases[] = {
        {"stored gemini without an account",
         settingsWith({{"provider", "gemini"}, {"geminiModel", "m2"}}),
         "System TTS",
         {"audio-choice-gemini-model", "audio-choice-gemini-voice"},
         false},
        {"kokoro while the offline engine is missing",
         settingsWith({{"provider", "kokoro"}}),
         "System TTS",
         {},
         true},
        {"kokoro offered",
         [] {
             QJsonObject s = settingsWith({{"provider", "kokoro"}, {"kokoroVoice", "v1"}});
             s.insert("offlineAvailable", true);
             s.insert("offlineVoices", QJsonArray{QJsonObject{{"id", "v1"}, {"label", "Bella"}}});
             return s;
         }(),
         "Kokoro (offline)",
         {"audio-choice-kokoro-voice"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open({"audio"}, c.settings);
        auto *provider = shown<QPushButton>("audio-choice-provider");
        ASSERT_TRUE(provider);
        EXPECT_EQ(provider->text(), c.providerLabel);
        QStringList buttons;
        for (const char *key : {"audio-choice-gemini-model", "audio-choice-gemini-voice",
                                "audio-choice-kokoro-voice"})
            if (shown(key))
                buttons.append(key);
        EXPECT_EQ(buttons, c.buttons);
        bool note = false;
        for (auto *label : app->findChildren<QLabel *>())
            note = note ||
                   (label->isVisibleTo(app.get()) && label->text().startsWith("Uses your device"));
        EXPECT_EQ(note, c.systemNote);
    }
    // The model's button shows the label of the stored model, else its fallback.
    QJsonObject models = settingsWith({{"provider", "gemini"}, {"geminiModel", "m2"}});
    models.insert("geminiModels", QJsonArray{QJsonObject{{"id", "m2"}, {"label", "Flash & Co"}}});
    open({"audio"}, models);
    EXPECT_EQ(shown<QPushButton>("audio-choice-gemini-model")->text(), "Flash && Co");
    EXPECT_EQ(shown<QPushButton>("audio-choice-gemini-voice")->text(), "Voice persona");
}

TEST_F(AudioPanelsTest, EmbeddedAudioInUseOrNotReadyLocksEverythingElse)
{
    struct Case
    {
        const char *name;
        QJsonObject settings;
        QJsonObject audio;
        bool progress;
        bool switchEnabled;
    };
    const QJsonObject gemini{{"provider", "gemini"}};
    const Case cases[] = {
        {"embedded in use",
         settingsWith(gemini),
         {{"embeddedAvailable", true}, {"embedded", true}, {"sourceReady", true}},
         false,
         true},
        {"source switching",
         settingsWith(gemini),
         {{"embeddedAvailable", true}, {"embedded", false}, {"sourceReady", false}},
         false,
         false},
        {"not ready",
         settingsWith(gemini, {{"canPreview", true}}),
         {{"embeddedAvailable", true}, {"embedded", false}},
         true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open({"audio"}, c.settings, c.audio);
        for (const char *key : {"audio-choice-provider", "audio-choice-gemini-model",
                                "audio-choice-gemini-voice", "audio-preview"}) {
            ASSERT_TRUE(shown(key)) << key;
            EXPECT_FALSE(shown(key)->isEnabled()) << key;
        }
        EXPECT_FALSE(shown<shell::TessikSwitchRow>("audio-whisper")->toggle()->isEnabled());
        EXPECT_EQ(shown<shell::TessikSwitchRow>("audio-embedded")->toggle()->isEnabled(),
                  c.switchEnabled);
        EXPECT_EQ(shown("audio-settings-progress") != nullptr, c.progress);
    }
    // Ready and not locked, everything can be changed.
    open({"audio"}, settingsWith(gemini), {{"embeddedAvailable", true}, {"embedded", false}});
    for (const char *key : {"audio-choice-provider", "audio-choice-gemini-model", "audio-preview"})
        EXPECT_TRUE(shown(key)->isEnabled()) << key;
    EXPECT_TRUE(shown<shell::TessikSwitchRow>("audio-whisper")->toggle()->isEnabled());
}

TEST_F(AudioPanelsTest, PreviewButtonFollowsThePreview)
{
    struct Case
    {
        QJsonValue preview;
        const char *label;
    };
    for (const Case &c : {Case{QJsonValue(), "Preview voice"}, Case{"idle", "Preview voice"},
                          Case{"loading", "Cancel preview"}, Case{"playing", "Stop preview"}}) {
        QJsonObject settings = settingsWith({{"provider", "system"}});
        if (!c.preview.isNull())
            settings.insert("preview", c.preview);
        open({"audio"}, settings);
        auto *preview = shown<QPushButton>("audio-preview");
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->text(), c.label);
        // Loading turns a busy ring in the icon's place; the other states show their icon.
        const auto *spinner = preview->findChild<shell::SpinningIcon *>("audio-preview-spinner");
        EXPECT_EQ(spinner != nullptr, c.preview == QJsonValue("loading"));
        EXPECT_FALSE(preview->icon().isNull());
        if (spinner && spinner->spinning()) {
            const qint64 first = preview->icon().cacheKey();
            ASSERT_TRUE(waitUntil([&] { return preview->icon().cacheKey() != first; }));
        }
        const int before = transport->count("audio.preview");
        QTest::mouseClick(preview, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return transport->count("audio.preview") == before + 1; }));
    }
}

TEST_F(AudioPanelsTest, BringTextIntoViewOnlyWhileTheWordIsAway)
{
    for (const bool away : {false, true}) {
        open({"audio"}, settingsWith({{"provider", "system"}}),
             {{"available", true}, {"bringToView", away}});
        EXPECT_EQ(shown("audio-bring-to-view") != nullptr, away);
    }
    QTest::mouseClick(shown("audio-bring-to-view"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("audio.bringToView") == 1; }));
}

TEST_F(AudioPanelsTest, AChoiceClosesItsPanelOnlyOnceTaken)
{
    QJsonObject settings = settingsWith({{"provider", "system"}});
    settings.insert("offlineAvailable", true);

    transport->respondError("audio.settings.set", "audio", "The offline engine is not ready.");
    open({"audio", "audio-provider"}, settings);
    auto rows = app->findChildren<QRadioButton *>("audio-choice-row-kokoro");
    ASSERT_EQ(rows.size(), 1);
    QTest::mouseClick(rows.front(), Qt::LeftButton, {}, onIndicator(rows.front()));
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    drainEvents();
    EXPECT_EQ(controller->current().overlays, (QStringList{"audio", "audio-provider"}));

    transport->respond("audio.settings.set", QJsonValue());
    open({"audio", "audio-provider"}, settings);
    rows = app->findChildren<QRadioButton *>("audio-choice-row-kokoro");
    ASSERT_EQ(rows.size(), 1);
    QTest::mouseClick(rows.front(), Qt::LeftButton, {}, onIndicator(rows.front()));
    ASSERT_TRUE(waitUntil([&] { return controller->current().overlays == QStringList{"audio"}; }))
        << controller->current().overlays.join(',').toStdString() << " "
        << transport->types().join(',').toStdString();
    EXPECT_EQ(argsOf(transport->last("audio.settings.set")),
              (QJsonObject{{"settings", QJsonObject{{"provider", "kokoro"}}}}));
}

} // namespace

namespace {

TEST(NarrationFollow, SitsAboveWhateverChromeIsAtTheBottom)
{
    struct Case
    {
        bool controls;
        bool status;
        qreal inset;
        qreal offset;
    };
    for (const Case &c :
         {Case{true, false, 0, 114}, Case{true, true, 0, 114}, Case{false, true, 0, 24},
          Case{false, false, 0, 13.6}, Case{false, false, 20, 20}, Case{true, false, 10, 124}}) {
        EXPECT_DOUBLE_EQ(reader::ReaderNarrationFollow::bottomOffset(c.controls, c.status, c.inset),
                         c.offset)
            << c.controls << c.status << c.inset;
    }
}

class ReturnButtonTest : public NarrationPanelsTest
{
protected:
    reader::NarrationReturnButton *returnButton() const
    {
        return visible<reader::NarrationReturnButton>("narration-return");
    }
};

TEST_F(ReturnButtonTest, ShowsWhileTheNarratedWordIsAway)
{
    struct Case
    {
        const char *name;
        QJsonObject audio;
        const char *format;
        QStringList overlays;
        bool shown;
    };
    const QJsonObject away{{"available", true}, {"bringToView", true}};
    const Case cases[] = {
        {"word away", away, "epub", {}, true},
        {"word in view", {{"available", true}, {"bringToView", false}}, "epub", {}, false},
        {"preparing", {{"bringToView", true}, {"preparing", true}}, "epub", {}, false},
        {"a panel open", away, "epub", {"playback-speed"}, false},
        {"a PDF", away, "pdf", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openReading("b1", {{"book", QJsonObject{{"format", c.format}}}, {"audio", c.audio}});
        mount();
        if (!c.overlays.isEmpty())
            showOverlays(c.overlays);
        EXPECT_EQ(returnButton() != nullptr, c.shown);
    }
}

TEST_F(ReturnButtonTest, SitsAboveTheFooterAndBringsTheWordBack)
{
    openReading("b1", {{"book", QJsonObject{{"format", "epub"}}},
                       {"audio", QJsonObject{{"available", true}, {"bringToView", true}}}});
    mount({1300, 800});
    reader::NarrationReturnButton *button = returnButton();
    ASSERT_TRUE(button);
    const int margin = reader::NarrationReturnButton::kMargin;
    const QRect circle = button->geometry().marginsRemoved({margin, margin, margin, margin});
    QWidget *host = button->parentWidget();
    EXPECT_EQ(host->width() - circle.right() - 1, 16);
    EXPECT_EQ(host->height() - circle.bottom() - 1, 114); // above the footer's 110
    EXPECT_EQ(button->toolTip(), QStringLiteral("Bring narrated text into view"));
    EXPECT_EQ(button->iconSize(), 32);
    // Animations are off in the tests: the button is there at once, whole, without a ring.
    EXPECT_EQ(button->entrance(), 1.0);
    EXPECT_EQ(button->scale(), 1.0);
    EXPECT_FALSE(button->pulsing());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("audio.bringToView") == 1; }));
}

TEST(NarrationReturnButton, EntersWithOneRingWhenAnimationsRun)
{
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
    QWidget window;
    window.resize(500, 400);
    auto *button = new reader::NarrationReturnButton(theme, false, &window);
    window.show();
    EXPECT_LT(button->entrance(), 1.0);
    EXPECT_TRUE(button->pulsing());
    ASSERT_TRUE(waitUntil([&] { return button->entrance() == 1.0 && !button->pulsing(); }));
    // A corner of its square, outside the circle, is no part of the button.
    int presses = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&presses] { ++presses; });
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(presses, 0);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    button->setWindowWidth(window.width());
    EXPECT_EQ(button->iconSize(), 28);
}

} // namespace

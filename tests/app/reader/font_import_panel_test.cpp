#include "reader/reader_font_import_panel.h"
#include "screens_fixture.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using reader::ReaderFontImportPanel;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

const QJsonArray kFamilies{
    QJsonObject{{"name", "<b>Brush</b>"},
                {"faces", QJsonArray{QJsonObject{{"style", "Regular"}, {"weight", 400}},
                                     QJsonObject{{"style", "Italic"}, {"weight", 400}}}}}};

class FontImportPanelTest : public ScreensTest
{
protected:
    void SetUp() override
    {
        openReading("b1", {{"book", QJsonObject{{"id", "b1"}, {"format", "epub"}}}});
        mount({1300, 800});
        showOverlays({"settings"});
        showOverlays({"settings", "font"});
        showOverlays({"settings", "font", "font-import"});
    }

    void show(const std::optional<QJsonObject> &selection, bool applying = false)
    {
        controller->pendingFontSelection = selection;
        controller->applyingFont = applying;
        emit controller->changed();
        drainEvents();
    }

    QString text(const QString &key) const
    {
        auto *label = visible<QLabel>(key);
        return label ? label->text() : QStringLiteral("(none)");
    }

    QStringList buttons() const
    {
        QStringList names;
        for (auto *button :
             visible<ReaderFontImportPanel>("reader-font-import")->findChildren<QPushButton *>()) {
            if (button->isVisibleTo(app.get()))
                names.append(button->objectName() + (button->isEnabled() ? "" : " (off)"));
        }
        return names;
    }
};

} // namespace

TEST(FontImportPanelFacesTest, FacesReadAsStyleAndWeight)
{
    EXPECT_EQ(ReaderFontImportPanel::facesText(kFamilies.at(0).toObject()),
              "Regular (400), Italic (400)");
    EXPECT_EQ(ReaderFontImportPanel::facesText(QJsonObject{}), "");
}

TEST_F(FontImportPanelTest, ShowsTheSelectionAsItMovesFromChosenToSaved)
{
    show(std::nullopt);
    EXPECT_EQ(text("font-import-empty"), "Choose a TTF or OTF font file to continue.");
    EXPECT_EQ(buttons(), QStringList({"font-import-choose", "font-import-cancel"}));

    const QJsonObject chosen{{"requestId", "r1"},
                             {"bookId", "b1"},
                             {"file", QJsonObject{{"name", "brush.ttf"}}},
                             {"validated", false},
                             {"folderAvailable", true},
                             {"issues", QJsonArray{"brush-bold.ttf: The file is empty."}}};
    show(chosen);
    EXPECT_EQ(text("font-import-file-title"), "brush.ttf");
    EXPECT_EQ(text("font-import-file-subtitle"), "Selected for import");
    EXPECT_EQ(text("font-import-issue-0"), "brush-bold.ttf: The file is empty.");
    EXPECT_EQ(buttons(),
              QStringList({"font-import-choose", "font-import-folder", "font-import-cancel"}));

    QJsonObject validated = chosen;
    validated.insert("validated", true);
    validated.insert("families", kFamilies);
    show(validated);
    EXPECT_EQ(text("font-import-file-subtitle"), "Ready to import");
    EXPECT_EQ(text("font-import-family-0-title"), "<b>Brush</b>");
    EXPECT_EQ(visible<QLabel>("font-import-family-0-title")->textFormat(), Qt::PlainText);
    EXPECT_EQ(text("font-import-family-0-subtitle"), "Regular (400), Italic (400)");
    EXPECT_EQ(buttons(),
              QStringList({"font-import-folder", "font-import-cancel", "font-import-import"}));
    EXPECT_EQ(visible<QPushButton>("font-import-import")->text(), "Import");

    show(validated, true);
    EXPECT_TRUE(visible("font-import-progress"));
    EXPECT_EQ(buttons(), QStringList({"font-import-folder (off)", "font-import-cancel",
                                      "font-import-import (off)"}));

    QJsonObject saved = validated;
    saved.insert("needsApplication", true);
    controller->fontSelectionError = "Fonts saved. The import could not be completed. Try again.";
    show(saved);
    EXPECT_EQ(text("font-import-file-subtitle"), "Saved");
    EXPECT_EQ(text("font-import-error"), *controller->fontSelectionError);
    EXPECT_EQ(buttons(), QStringList({"font-import-cancel", "font-import-import"}));
    EXPECT_EQ(visible<QPushButton>("font-import-import")->text(), "Use font");
}

TEST_F(FontImportPanelTest, ImportAsksTheRuntimeAndCancelLeaves)
{
    show(QJsonObject{{"requestId", "r1"},
                     {"bookId", "b1"},
                     {"file", QJsonObject{{"name", "brush.ttf"}}},
                     {"validated", true},
                     {"families", kFamilies}});
    transport->hold("app.font.import");
    QTest::mouseClick(visible("font-import-import"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.font.import") == 1; }));
    EXPECT_EQ(argsOf(transport->last("app.font.import")), QJsonObject({{"requestId", "r1"}}));
    transport->failTo("app.font.import", "failed", "The disk is full.");
    ASSERT_TRUE(waitUntil([&] { return !controller->applyingFont; }));
    drainEvents();
    EXPECT_EQ(text("font-import-error"), "The fonts could not be saved. Try again.");

    transport->respond("app.font.cancel", QJsonObject{});
    QTest::mouseClick(visible("font-import-cancel"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.font.cancel") == 1; }));
    drainEvents();
    EXPECT_EQ(controller->current().overlays, QStringList({"settings", "font"}));
}

#pragma once

#include "platform/fonts/font_picker_panels.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace app {

// On this platform: Qt file dialogs and a staging folder behind the page's font picker.
// Answers the page plugin "ReaderFontPicker": lets the user choose font files (or a folder of
// them), stages copies of them under the request's id in the application-support folder, lets
// the runtime read the copies in pieces and removes them when it has finished. One request at a
// time, a panel included.
class NativeFontPicker
{
public:
    explicit NativeFontPicker(FontPickerPanels panels);

    // Failures throw std::runtime_error.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject options);

private:
    static QCoro::Task<QJsonObject> run(FontPickerPanels panels, std::shared_ptr<bool> busy,
                                        QString method, QJsonObject options);
    static QCoro::Task<QJsonObject> choose(FontPickerPanels panels, QString folder, bool byFolder,
                                           QJsonObject options);

    FontPickerPanels panels_;
    // Shared with running requests, which may end after the picker is gone.
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

} // namespace app

#pragma once

#include "platform/webview/native_reader_transport.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>

namespace app::account {

// Answers one decoded message of the page's cloud library channel with its reply: the
// operation's value, or an error with a code and a message. Never fails, so every message the
// page host passes gets a reply. Without a handler (the local workspace) the reply asks the user
// to sign in.
QCoro::Task<QJsonObject> handleCloudLibraryMessage(QJsonValue message, CloudHandler handler);

} // namespace app::account

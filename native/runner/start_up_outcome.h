#pragma once

#include <QString>

#include <optional>

class QWidget;

// How the application's start-up in `window` ended, for the test hooks: none while it runs, an
// empty text when it ended ready, else the failure's text.
std::optional<QString> startUpOutcome(const QWidget *window);

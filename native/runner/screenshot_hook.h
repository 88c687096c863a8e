#pragma once

class QWidget;

// For the end-to-end test only: with TESSIK_SCREENSHOT=<path> set, waits until the application's
// start-up has ended, writes a picture of `window` to that path, prints how start-up ended and
// quits. Without the variable it does nothing.
void armScreenshotHook(QWidget *window);

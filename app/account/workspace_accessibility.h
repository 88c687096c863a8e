#pragma once

class QWidget;

namespace app::account {

// A workspace under the account root's cover is stale or half-built: assistive technology must
// not read it. A coverable widget reports itself invisible and without children while covered.
// Mark the widget before anything asks for its accessible interface.
void markCoverable(QWidget *widget);
void setCovered(QWidget *widget, bool covered);
bool isCovered(const QWidget *widget);

} // namespace app::account

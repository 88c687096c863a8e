#include "app_entry.h"

#include "application_assets.h"
#include "bundled_fonts.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace app {

QWidget *createRootView(const HostServices &host, QWidget *parent)
{
    Q_UNUSED(host);
    shell::registerBundledFonts(shell::applicationAssets());
    auto *root = new QWidget(parent);
    root->setObjectName(QStringLiteral("app-root"));
    auto *layout = new QVBoxLayout(root);
    auto *label = new QLabel(QStringLiteral("Tessik Reader"), root);
    label->setObjectName(QStringLiteral("app-placeholder"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return root;
}

} // namespace app

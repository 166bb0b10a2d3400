/*
 * Builds the modal About box: an icon spanning two rows on the left, the version and a one-line
 * notice beside it, and an OK button that closes the dialog through accept.
 */
#include "AboutDlg.h"

#include "protocol/Version.h"

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "Resources.h"

namespace router {

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
    // Runs before kIconPath is loaded below.
    InitRouterResources();
    setWindowTitle(QStringLiteral("About Router"));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QString::fromLatin1(kIconPath)).pixmap(32, 32));
    auto* version = new QLabel(QStringLiteral("Router Version ") + QString::fromLatin1(protocol::kRouterVersion), this);
    auto* notice = new QLabel(QStringLiteral("Relays live recording data to many clients"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    // Default button, so Enter accepts the dialog.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &AboutDlg::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1);
    layout->addWidget(version, 0, 1);
    layout->addWidget(notice, 1, 1);
    layout->addWidget(ok, 1, 2);
}

}  // namespace router

/*
 * Lays out a fixed-size box in the constructor, its children placed by dialog-unit rectangles
 * turned into pixels. DoModal hands the finished dialog to RunModalOver, and the button closes it
 * through accept.
 */
#include "window/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "platform/modal_run.h"
#include "platform/platform.h"
#include "res/resources.h"

using res::Text;

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
    setWindowTitle(Text(res::kAboutCaption));
    setWindowIcon(ProgramIcon());
    setFont(DialogFont());
    // CustomizeWindowHint turns off the default title bar hints, so the ones wanted are listed one
    // by one.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(DluToPixels(res::kAboutWidth), DluToPixels(res::kAboutHeight));

    auto* icon = new QLabel(this);
    icon->setGeometry(DluRect(11, 17, 20, 20));
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    // Pins the icon to the top-left corner; a label otherwise centres its pixmap vertically.
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* title = new QLabel(Text(res::kAboutTitleLine), this);
    title->setTextFormat(Qt::PlainText);  // no prefix processing
    title->setGeometry(DluRect(40, 10, 119, 8));

    auto* second = new QLabel(Text(res::kAboutSecondLine), this);
    second->setTextFormat(Qt::PlainText);
    second->setGeometry(DluRect(40, 25, 119, 8));

    auto* ok = new QPushButton(Text(res::kAboutOkButton), this);
    ok->setGeometry(DluRect(178, 7, 50, 14));
    // Enter presses this button, which ends the dialog with the Accepted result.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}

int CAboutDlg::DoModal(QWidget* owner) {
    return RunModalOver(*this, owner);
}

// The about box: the program's name and version beside its icon.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    // Runs the box modally over `owner`'s window, which alone is blocked meanwhile.
    int DoModal(QWidget* owner);
};

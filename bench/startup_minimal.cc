// The reference for the start-up benchmark (bench/startup.sh): the least a Qt Widgets program
// does to show a window like the query window's: a 618 x 341 dialog in the dialog font, with an
// empty tree view.

#include <QApplication>
#include <QDialog>
#include <QTreeView>

#include "platform/platform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    // The font as named, not DialogFont(): picking out the installed families reads the font
    // database, which this window, showing no text, would otherwise never open.
    QFont font;
    font.setFamilies(DialogFontChain());
    font.setPixelSize(kDialogFontPixels);
    dialog.setFont(font);
    dialog.setFixedSize(618, 341);
    QTreeView tree(&dialog);
    tree.setGeometry(DluRect(7, 4, 172, 201));  // where the query window has its list
    dialog.show();
    return app.exec();
}

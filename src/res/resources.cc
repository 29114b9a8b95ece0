/*
 * Builds the program icon from two XPM images compiled into the program.
 */
#include "res/resources.h"

#include <QPixmap>

#include "res/icon16.xpm"
#include "res/icon32.xpm"

QIcon ProgramIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap(card_icon_16));
    icon.addPixmap(QPixmap(card_icon_32));
    return icon;
}

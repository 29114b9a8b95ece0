// The picture viewer's state for tests. The viewer befriends this one class, so its members stay
// private while the tests read them.
#pragma once

#include "window/pic_dlg.h"

class CPicDlgProbe {
public:
    explicit CPicDlgProbe(const CPicDlg& dlg) : m_picture(dlg.m_picture) {}

    const CCardPicture& m_picture;
};

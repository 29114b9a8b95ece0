// The card list's state for tests. The list befriends this one class, so its members stay private
// while the tests drive its drawing part directly.
#pragma once

#include "window/list_ctrl_ex.h"

class CListCtrlExProbe {
public:
    explicit CListCtrlExProbe(CListCtrlEx& list) : m_core(list.m_core) {}

    CListCtrlExCore& m_core;
};

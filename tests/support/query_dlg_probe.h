// The query window's state for tests and the window benchmark. The window befriends this one
// class, so its members stay private while the tests read them and run its handlers directly.
#pragma once

#include <string>
#include <vector>

#include "window/card_query_dlg.h"

class CCardQueryDlgProbe {
public:
    explicit CCardQueryDlgProbe(CCardQueryDlg& dlg)
        : m_cbPack(dlg.m_cbPack),
          m_cbField(dlg.m_cbField),
          m_cbKind(dlg.m_cbKind),
          m_cbValue(dlg.m_cbValue),
          m_strInfo(dlg.m_strInfo),
          m_strValue(dlg.m_strValue),
          m_results(dlg.m_results),
          m_picDlg(dlg.m_picDlg),
          m_strImagePath(dlg.m_strImagePath),
          m_stPicture(dlg.m_stPicture),
          m_picture(dlg.m_picture),
          m_list(dlg.m_list),
          m_dlg(dlg) {}

    CComboBox& m_cbPack;
    CComboBox& m_cbField;
    CComboBox& m_cbKind;
    CComboBox& m_cbValue;
    const std::string& m_strInfo;
    const std::string& m_strValue;
    const std::vector<int>& m_results;
    CPicDlg& m_picDlg;
    const std::string& m_strImagePath;
    CStatic& m_stPicture;
    const CCardPicture& m_picture;
    CListCtrlEx& m_list;

    void OnSearch() { m_dlg.OnSearch(); }
    void OnSysCommand(int nID) { m_dlg.OnSysCommand(nID); }
    int OnShowCardInfo() { return m_dlg.OnShowCardInfo(); }

private:
    CCardQueryDlg& m_dlg;
};

// The query window: the list of cards, the card information with its picture, and the search
// controls. A thin shell over the card core: loading, searching, row texts and the information
// text are the core's; this class moves them between the core and the controls.
#pragma once

#include <QDialog>
#include <QIcon>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/static_control.h"
#include "window/card_picture.h"
#include "window/list_ctrl_ex.h"
#include "window/pic_dlg.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CCardQueryDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCardQueryDlg(QWidget* pParent = nullptr);
    ~CCardQueryDlg() override;

    // Creates the controls from the dialog's layout, runs OnInitDialog and the modal loop.
    int DoModal();
    // Creates the controls and initializes them, without the modal loop (for tests).
    bool Create();

    // Members in their declared order; the dialog's data exchange binds them to the controls.
    CComboBox m_cbPack;      // 1007
    CComboBox m_cbField;     // 1006; entries carry their criterion code
    CComboBox m_cbKind;      // 1003
    std::string m_strInfo;   // text of 1001, GBK with CR LF line ends
    std::string m_strValue;  // text of 1004, GBK
    QIcon m_hIcon;
    CStatic m_stPicture;  // 1008
    CCardPicture m_picture;
    std::vector<int> m_packMatches;
    std::vector<int> m_kindMatches;
    std::vector<int> m_results;  // positions in g_cards of the rows of the list, in list order
    CStdioFile* m_pFile = nullptr;
    CListCtrlEx m_list;   // 1000
    CComboBox m_cbValue;  // 1009
    CPicDlg m_picDlg;     // the window's own viewer, run modally from the picture
    std::string m_strImagePath;

    int LoadCards();
    void FillResultList();
    // TRUE: controls to members; FALSE: members to controls (all of them at once).
    void UpdateData(bool bSaveAndValidate);

    // Handlers, bound in BindMessageMap.
    void OnSysCommand(int nID);
    void OnKindChanged();
    void OnFieldChanged();
    void OnListColumnClick();
    void OnListClick();
    void OnListDblClick();
    void OnSearch();
    void OnPictureClick();
    void OnPictureDblClick();
    int OnShowCardInfo();

    // Esc and the close box end the window through OnCancel.
    void reject() override;

    // Controls, for the handlers and for tests.
    QWidget* GetDlgItem(int nID) const;

protected:
    virtual void DoDataExchange(bool bSaveAndValidate);
    virtual bool OnInitDialog();
    virtual void OnCancel();

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void BindMessageMap();
    void OnPaint();
    void OnDestroy();

    bool m_bCreated = false;
    QPushButton* m_btnSearch = nullptr;
    QPlainTextEdit* m_editInfo = nullptr;
    QLineEdit* m_editValue = nullptr;
    QCheckBox* m_chkInResults = nullptr;
    QComboBox* m_comboKind = nullptr;
    QComboBox* m_comboField = nullptr;
    QComboBox* m_comboPack = nullptr;
    QComboBox* m_comboValue = nullptr;
};

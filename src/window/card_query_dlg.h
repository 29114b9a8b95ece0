// The query window: the list of cards, the card information with its picture, and the search
// controls. A thin shell over the card core: loading, searching, row texts and the information
// text are the core's; this class moves them between the core and the controls.
#pragma once

#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_status.h"
#include "platform/platform.h"
#include "platform/static_control.h"
#include "window/card_picture.h"
#include "window/list_ctrl_ex.h"
#include "window/pic_dlg.h"

class CPendingLoad;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Whether the card list can show `rows` rows in the memory that `status` leaves once the cards are
// loaded: what each row costs the window beyond its card, and a reserve for showing the window.
bool ResultRowsFit(std::uint64_t rows, const SMemoryStatus& status);

// Tests reach the window's private state through this one class (tests/support).
class CCardQueryDlgProbe;

class CCardQueryDlg : public QDialog {
    Q_OBJECT
    friend class CCardQueryDlgProbe;

public:
    explicit CCardQueryDlg(QWidget* pParent = nullptr);
    ~CCardQueryDlg() override;

    // Creates the controls from the dialog's layout, runs OnInitDialog and the modal loop.
    int DoModal();
    // Creates the controls and initializes them, without the modal loop (for tests).
    bool Create();

    // The open database, the application's; closed when the window is cancelled.
    CStdioFile* m_pFile = nullptr;
    // A load of m_pFile's cards already under way, the application's; the window takes its outcome
    // instead of reading the file. Without one the window reads the file itself.
    CPendingLoad* m_pPendingLoad = nullptr;

    // Controls, for the handlers and for tests.
    QWidget* GetDlgItem(int nID) const;

    // Esc and the close box end the window through OnCancel.
    void reject() override;
    // Shown by DoModal: the start-up picture is loaded once the window is mapped (see DoModal).
    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list's rows: the cards at the positions of m_results, their texts read from the cards
    // when the list shows them, so that a row costs the window only its position.
    class CResultRows : public CListRowSource {
    public:
        explicit CResultRows(const std::vector<int>& results) : m_results(results) {}
        std::string_view ItemText(int nItem, int nSubItem) const override;
        qintptr ItemData(int nItem) const override;

    private:
        const std::vector<int>& m_results;
    };

    virtual void DoDataExchange(bool bSaveAndValidate);
    virtual bool OnInitDialog();
    virtual void OnCancel();
    // Reads the database behind `fd` into g_cards, or takes the pending load's outcome; false with
    // the system's reason in `error` when a read fails, and throws std::bad_alloc when it does not
    // fit in memory. Virtual so that a test can make it fail. LoadCards then checks that the
    // list's rows fit as well.
    virtual bool ReadCards(int fd, std::string& error);

    void CreateControls();
    void BindMessageMap();

    int LoadCards();
    void FillResultList();
    // The criteria that kind selection `kindIndex` offers, into the field list, the first selected.
    void FillFieldList(int kindIndex);
    // OnSearch's and OnShowCardInfo's work; they throw std::bad_alloc when memory runs out.
    void Search();
    int ShowCardInfo();
    // TRUE: controls to members; FALSE: members to controls (all of them at once).
    void UpdateData(bool bSaveAndValidate);
    // Sizes the picture frame and draws the picture held into it.
    void ShowPicture();
    void DrawPicture();

    // Handlers, bound in BindMessageMap.
    void OnSysCommand(int nID);
    void OnKindChanged();
    void OnFieldChanged();
    void OnListColumnClick();
    void OnListClick();
    void OnListDblClick();
    void OnPictureClick();
    void OnPictureDblClick();
    void OnPaint();

    // Both say so and leave the window working when memory runs out.
    void OnSearch();
    int OnShowCardInfo();

    CStatic m_stPicture;  // 1008
    CCardPicture m_picture;
    CListCtrlEx m_list;  // 1000
    // Members bound to the controls by the dialog's data exchange.
    CComboBox m_cbPack;      // 1007
    CComboBox m_cbField;     // 1006; entries carry their criterion code
    CComboBox m_cbKind;      // 1003
    std::string m_strInfo;   // text of 1001, GBK with CR LF line ends
    std::string m_strValue;  // text of 1004, GBK
    CComboBox m_cbValue;     // 1009
    QIcon m_hIcon;
    std::vector<int> m_packMatches;
    std::vector<int> m_kindMatches;
    std::vector<int> m_results;  // positions in g_cards of the rows of the list, in list order
    CResultRows m_resultRows{m_results};
    CPicDlg m_picDlg;  // the window's own viewer, run modally from the picture
    std::string m_strImagePath;

    // The information box's text as the box shows it, with the GBK bytes it was made from: data
    // exchange puts the same text back again and again, and the release notes are known in both
    // forms, so that start-up needs no GBK decoding.
    struct SShownText {
        std::string gbk;
        QString screen;
    };
    SShownText m_infoShown;

    bool m_bCreated = false;
    bool m_bPictureAfterMap = false;  // set by DoModal until the window is first shown
    QPushButton* m_btnSearch = nullptr;
    QPlainTextEdit* m_editInfo = nullptr;
    QLineEdit* m_editValue = nullptr;
    QCheckBox* m_chkInResults = nullptr;
    CComboBoxCtrl* m_comboKind = nullptr;
    CComboBoxCtrl* m_comboField = nullptr;
    CComboBoxCtrl* m_comboPack = nullptr;
    CComboBoxCtrl* m_comboValue = nullptr;
};

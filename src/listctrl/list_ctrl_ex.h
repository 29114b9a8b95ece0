// The card list of the query window: a report-view list over rows of GBK texts that the caller
// keeps alive. It never sorts, keeps Qt's current index (the focus mark) on the first selected
// row across focus changes, and tells its owner after every Up or Down key press so that the
// owner can show the card the selection moved to.
#pragma once

#include <QEvent>
#include <QTreeView>
#include <QtGlobal>
#include <string_view>

class CListCtrlEx;
class CListCtrlExModel;

// Sent synchronously (QCoreApplication::sendEvent) to CListCtrlEx::m_pNotifyWnd after the list
// has handled Up or Down; the receiver reads the selection in its customEvent() or event().
constexpr QEvent::Type kShowCardInfoEvent = static_cast<QEvent::Type>(QEvent::User + 1);

// The part of the list that carries its column logic and, with the owner-drawn rows, the row
// painting. Not a widget: it acts on the list it is built into.
class CListCtrlExCore {
public:
    explicit CListCtrlExCore(CListCtrlEx* pList) : m_pList(pList) {}
    virtual ~CListCtrlExCore() = default;
    CListCtrlExCore(const CListCtrlExCore&) = delete;
    CListCtrlExCore& operator=(const CListCtrlExCore&) = delete;

    int InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth, int nSubItem);

    CListCtrlEx* const m_pList;  // not owned; the list this object serves
};

class CListCtrlEx : public QTreeView {
    Q_OBJECT

public:
    // Column formats (the alignment bits of a column).
    static constexpr int kFormatLeft = 0;
    static constexpr int kFormatRight = 1;
    static constexpr int kFormatCenter = 2;
    // Extended styles.
    static constexpr unsigned kHeaderDragDrop = 0x10;
    static constexpr unsigned kFullRowSelect = 0x20;
    // Every row holds this many cell texts (sub-items 0 to kMaxSubItems - 1).
    static constexpr int kMaxSubItems = 7;

    explicit CListCtrlEx(QWidget* parent = nullptr);
    ~CListCtrlEx() override;

    CListCtrlExCore m_core;
    QObject* m_pNotifyWnd = nullptr;  // receives kShowCardInfoEvent; not owned

    // Inserts a column at nCol (at the end when nCol is past it) that shows the texts of sub-item
    // nSubItem, or of the sub-item numbered like the new column when nSubItem is -1. nFormat: 0
    // left, 1 right, 2 centre. Returns the new column's index, or -1.
    int InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth, int nSubItem = -1);
    int GetColumnFormat(int nCol) const;  // -1 for no such column

    // Rows. Texts are GBK and are kept as views: the caller keeps the bytes alive while the row
    // exists. A row index past the end inserts at the end.
    bool DeleteAllItems();
    int InsertItem(int nItem, std::string_view textGbk);
    bool SetItemText(int nItem, int nSubItem, std::string_view textGbk);
    std::string_view GetItemText(int nItem, int nSubItem) const;
    bool SetItemData(int nItem, qintptr data);
    qintptr GetItemData(int nItem) const;  // 0 for no such row
    int GetItemCount() const;
    // Reserves room for nItems rows ahead of a large fill; the row count does not change.
    void SetItemCount(int nItems);

    int GetFirstSelectedItem() const;  // lowest selected row, -1 if none

    void SetExtendedStyle(unsigned styles);
    unsigned GetExtendedStyle() const { return m_exStyle; }

    // Between these, row and column operations emit no model signals; the outermost
    // EndBulkUpdate resets the model once. Selection and current index are cleared by it;
    // column widths and the columns' display order are kept.
    void BeginBulkUpdate();
    void EndBulkUpdate();

signals:
    // A left click anywhere in the list, empty space included: on the release, after the list
    // has updated the selection. The release that ends a double-click is not a click.
    void itemClick();
    void itemDoubleClick();        // a left double-click anywhere in the list, after the list handled it
    void columnClick(int column);  // a header section was clicked (logical column); nothing reorders

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class CListCtrlExCore;

    void SetCurrentQuietly(const QModelIndex& index);

    CListCtrlExModel* m_pModel;  // child object
    unsigned m_exStyle = 0;
    bool m_bLeftPressed = false;  // a left press that has not yet been released or turned into a double-click
};

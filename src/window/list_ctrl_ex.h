// The card list of the query window: a report-view list over rows of GBK texts that its owner
// keeps and the list asks for on demand (an owner-data list). It never
// sorts, keeps Qt's current index (the focus mark) on the first selected row across focus changes, and tells
// its owner after every Up or Down key press so that the owner can show the card the selection moved to.
// Rows are all one height, so the list places them by arithmetic and keeps nothing per row: a fill,
// a scroll or selecting a million rows (one selection range) costs the same as for ten.
#pragma once

#include <QAbstractItemView>
#include <QColor>
#include <QElapsedTimer>
#include <QEvent>
#include <QRect>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>
#include <string_view>

class CListCtrlEx;
class CListCtrlExModel;
class QHeaderView;

// Sent synchronously (QCoreApplication::sendEvent) to CListCtrlEx::m_pNotifyWnd after the list
// has handled Up or Down; the receiver reads the selection in its customEvent() or event().
constexpr QEvent::Type kShowCardInfoEvent = static_cast<QEvent::Type>(QEvent::User + 1);

// One cell of a row as the painting reads it from the list: a copy made for one paint and
// dropped after it. Held by value; only the decoded text owns heap memory.
struct SListItem {
    int nItem = -1;
    int nSubItem = 0;     // the column
    unsigned nState = 0;  // CListCtrlEx::kStateFocused | kStateSelected, as row-wide states
    int nImage = 0;       // always 0 (none): the list has no image lists
    qintptr lParam = 0;   // the row's item data
    QString strText;      // the cell's GBK text, decoded as far as a column can show it
};

// The rows of an owner-data list (CListCtrlEx::SetRowSource): the owner keeps them and the list
// asks for a row's texts and item data only when it shows or reports that row, so that the list
// itself holds nothing per row. Rows are 0 to the list's item count - 1.
class CListRowSource {
public:
    virtual ~CListRowSource() = default;
    // GBK; the bytes stay alive, and unchanged, while the row exists (until the list's next
    // SetItemCount, DeleteAllItems or SetRowSource): the list may remember what it read of them.
    virtual std::string_view ItemText(int nItem, int nSubItem) const = 0;
    virtual qintptr ItemData(int nItem) const = 0;
};

// Widths of texts as the surface being painted measures them. Widths must add up: a text is as
// wide as its characters one by one (kerning ignored, as in the platform's text extents), and
// none is negative. That lets FitTextToWidth stop at the first character past the width, so a
// long text costs only the characters that fit.
class CTextMeasurer {
public:
    virtual ~CTextMeasurer() = default;
    virtual qreal Width(QStringView text) const = 0;
};

// The part of the list that carries its column logic and the painting of its owner-drawn rows.
// Not a widget: it acts on the list it is built into. Nothing is cached between paints: every
// painted row reads its cells, states, colours and columns from the list again.
class CListCtrlExCore {
public:
    explicit CListCtrlExCore(CListCtrlEx* pList) : m_pList(pList) {}
    virtual ~CListCtrlExCore() = default;
    CListCtrlExCore(const CListCtrlExCore&) = delete;
    CListCtrlExCore& operator=(const CListCtrlExCore&) = delete;

    int InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth, int nSubItem);

    // Paints row index.row() whole, cell by cell in the header's display order. The view's
    // request gives only the row's vertical place (option.rect's top and height).
    void DrawRow(QPainter* pDC, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The row's image and state image. The list has no image lists, so both draw nothing; they
    // stay overridable operations so that a list with images can paint them into rc.
    virtual void DrawSmallIcon(QPainter* pDC, const SListItem& item, const QRect& rc) const;
    virtual void DrawStateIcon(QPainter* pDC, const SListItem& item, const QRect& rc) const;
    // One line of the cell's text in rcText, shortened to fit, vertically centred, aligned by
    // nFormat (centre bit 2, right bit 1, else left), unclipped and without mnemonics, in the
    // painter's pen colour. Draws nothing for an empty text or a rectangle with no width.
    virtual void DrawCellText(QPainter* pDC, const SListItem& item, int nFormat, const QRect& rcText) const;

    // Shortens text to fit nWidth pixels in the painter's font: unchanged if it fits; else its
    // longest beginning that fits followed by "..."; else its first character, followed by ".."
    // or "." when that fits. Only whole characters are dropped.
    void FitTextToWidth(QPainter* pDC, QString& text, int nWidth) const;
    static void FitTextToWidth(const CTextMeasurer& measurer, QString& text, int nWidth);

    // The cell of row nItem shown by column nSubItem, or nothing for a row or column that does
    // not exist. The states are those of the row.
    std::optional<SListItem> FetchItem(int nItem, int nSubItem) const;

    // Column 0's label rectangle: its cell less the icon area at the cell's left. This list
    // reserves no icon area (no image lists), so its label is the whole cell.
    static QRect LabelRectOfCell(const QRect& rcCell, int nIconAreaWidth);
    // Paints cell rcCell of a row. Not selected (pcrHighlight null): all of it in crBackground.
    // Selected: all of it in *pcrHighlight, or, when prcLabelOnly is given (column 0 shown
    // first), only that label rectangle, the parts of the cell beside it in crBackground.
    static void FillCell(QPainter* pDC, const QRect& rcCell, const QRect* prcLabelOnly,
                         const QColor& crBackground, const QColor* pcrHighlight);

    CListCtrlEx* const m_pList;  // not owned; the list this object serves
};

// Tests reach the list's private state through this one class (tests/support).
class CListCtrlExProbe;

class CListCtrlEx : public QAbstractItemView {
    Q_OBJECT
    friend class CListCtrlExProbe;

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
    // The widest a column can be made, in pixels: several screens, far past any card's text.
    // A cell decodes at most this many characters of its text (FetchItem and the model's display
    // texts): no character is narrower than a pixel, so such a beginning is already wider than
    // any cell and is shortened exactly as the whole text would be. A field of a gigabyte then
    // costs a paint no more than a long name does.
    static constexpr int kMaxColumnWidth = 32767;
    // Row states (SListItem::nState).
    static constexpr unsigned kStateFocused = 0x1;  // the row holds Qt's current index
    static constexpr unsigned kStateSelected = 0x2;

    explicit CListCtrlEx(QWidget* parent = nullptr);
    ~CListCtrlEx() override;

    QObject* m_pNotifyWnd = nullptr;  // receives kShowCardInfoEvent; not owned

    // Inserts a column at nCol (at the end when nCol is past it) that shows the texts of sub-item
    // nSubItem, or of the sub-item numbered like the new column when nSubItem is -1. nFormat: 0
    // left, 1 right, 2 centre. Returns the new column's index, or -1.
    int InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth, int nSubItem = -1);
    int GetColumnFormat(int nCol) const;  // -1 for no such column

    // Rows. The list stores none: texts (GBK) and item data are asked of the row source.
    bool DeleteAllItems();
    std::string_view GetItemText(int nItem, int nSubItem) const;  // empty for no such row
    qintptr GetItemData(int nItem) const;                         // 0 for no such row
    int GetItemCount() const;
    // The row count: rows 0 to nItems - 1 of the source. Without a source there are no rows.
    void SetItemCount(int nItems);

    // The owner's rows (not owned; it outlives the list or is replaced first), or none for null.
    // Either way the list is emptied.
    void SetRowSource(const CListRowSource* source);

    int GetFirstSelectedItem() const;  // lowest selected row, -1 if none

    void SetExtendedStyle(unsigned styles);
    unsigned GetExtendedStyle() const { return m_exStyle; }

    // Between these, row and column operations emit no model signals; the outermost
    // EndBulkUpdate resets the model once. Selection and current index are cleared by it;
    // column widths and the columns' display order are kept.
    void BeginBulkUpdate();
    void EndBulkUpdate();

    // The column headings; the user drags them to reorder the columns (with kHeaderDragDrop).
    QHeaderView* header() const { return m_pHeader; }

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // Moves the focus mark and the selection to the next row, from the focus mark's row and
    // wrapping at the end, whose text in the focus mark's column starts with the typed text
    // (letters of either case). Compares the row's GBK bytes a character at a time, so a miss
    // decodes no row.
    void keyboardSearch(const QString& search) override;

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
    void changeEvent(QEvent* event) override;
    // Every row is painted by m_core.DrawRow alone: no delegate or style focus frame.
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    // The rows that rect spans, whole, as one range.
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    // A row's look depends on its selection, on the focus mark and on the list's focus, and its
    // focus rectangle and unclipped texts reach past the cells the view would repaint: these
    // repaint the visible rows whole.
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class CListCtrlExCore;

    CListCtrlExCore m_core;

    void SetCurrentQuietly(const QModelIndex& index);
    void FitColumnToTexts(int nCol);  // a double-click on the column's right border
    int RowHeight() const;
    int TopRow() const;       // the first row shown (the vertical scroll bar counts rows)
    int RowAt(int y) const;   // the row at viewport height y, or -1
    int RowsPerPage() const;  // whole rows that fit in the viewport

    CListCtrlExModel* m_pModel;  // child object
    QHeaderView* m_pHeader;      // child widget
    bool m_bInGeometries = false;
    QString m_strTyped;         // what type-ahead has typed so far
    QElapsedTimer m_typedTime;  // since the last typed text
    unsigned m_exStyle = 0;
    bool m_bLeftPressed = false;  // a left press that has not yet been released or turned into a double-click
};

#include "listctrl/list_ctrl_ex.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>
#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "carddb/gbk.h"

// Rows live in one vector of small records that only point at the caller's bytes; cell texts
// are decoded only when the view asks for a visible cell, so a fill costs a few stores per row.
class CListCtrlExModel : public QAbstractTableModel {
public:
    struct SColumn {
        QString heading;
        int format;
        int subItem;
        int pendingWidth;  // width to give the header section once it exists, or -1
    };
    struct SRow {
        std::array<std::string_view, CListCtrlEx::kMaxSubItems> texts;
        qintptr data = 0;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= GetRowCount() || index.column() >= columnCount()) return {};
        const SColumn& column = m_columns[index.column()];
        switch (role) {
            case Qt::DisplayRole: {
                const std::string_view text = m_rows[index.row()].texts[column.subItem];
                if (text.empty()) return QString();
                // Not Qt's GBK codec: it drops a lone lead byte at the end of a text.
                return QString::fromStdString(gbk::ToUtf8(text));
            }
            case Qt::TextAlignmentRole:
                return static_cast<int>(Alignment(column.format));
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
        switch (role) {
            case Qt::DisplayRole:
                return m_columns[section].heading;
            case Qt::TextAlignmentRole:
                return static_cast<int>(Alignment(m_columns[section].format));
            default:
                return {};
        }
    }

    static Qt::Alignment Alignment(int format) {
        if (format & CListCtrlEx::kFormatCenter) return Qt::AlignHCenter | Qt::AlignVCenter;
        if (format & CListCtrlEx::kFormatRight) return Qt::AlignRight | Qt::AlignVCenter;
        return Qt::AlignLeft | Qt::AlignVCenter;
    }

    int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    bool InBulk() const { return m_bulkDepth > 0; }

    void BeginBulk() {
        if (m_bulkDepth++ == 0) beginResetModel();
    }
    // Returns true when this ended the outermost bulk update.
    bool EndBulk() {
        if (m_bulkDepth == 0 || --m_bulkDepth > 0) return false;
        endResetModel();
        return true;
    }

    int InsertColumn(int nCol, const QString& heading, int format, int width, int subItem) {
        const int count = columnCount();
        if (nCol < 0 || count == std::numeric_limits<int>::max()) return -1;
        const int col = std::min(nCol, count);
        if (subItem < 0) subItem = col;
        if (subItem >= CListCtrlEx::kMaxSubItems) return -1;
        const bool bulk = InBulk();
        if (!bulk) beginInsertColumns(QModelIndex(), col, col);
        m_columns.insert(m_columns.begin() + col, SColumn{heading, format, subItem, std::max(width, 0)});
        if (!bulk) endInsertColumns();
        return col;
    }

    int GetColumnFormat(int nCol) const {
        return nCol >= 0 && nCol < columnCount() ? m_columns[nCol].format : -1;
    }

    // Widths of columns inserted since the last call: the header sections exist only after the
    // column insertion (or the bulk update's reset) has reached the view.
    std::vector<std::pair<int, int>> TakePendingWidths() {
        std::vector<std::pair<int, int>> widths;
        for (int c = 0; c < columnCount(); ++c) {
            if (m_columns[c].pendingWidth >= 0) {
                widths.emplace_back(c, m_columns[c].pendingWidth);
                m_columns[c].pendingWidth = -1;
            }
        }
        return widths;
    }

    void DeleteAll() {
        const bool bulk = InBulk();
        if (!bulk) beginResetModel();
        m_rows.clear();
        if (!bulk) endResetModel();
    }

    int InsertRow(int nItem, std::string_view text) {
        const int count = GetRowCount();
        if (nItem < 0 || count == std::numeric_limits<int>::max()) return -1;
        const int row = std::min(nItem, count);
        const bool bulk = InBulk();
        if (!bulk) beginInsertRows(QModelIndex(), row, row);
        SRow& added = *m_rows.emplace(m_rows.begin() + row);
        added.texts[0] = text;
        if (!bulk) endInsertRows();
        return row;
    }

    bool SetText(int nItem, int nSubItem, std::string_view text) {
        if (!ValidRow(nItem) || nSubItem < 0 || nSubItem >= CListCtrlEx::kMaxSubItems) return false;
        m_rows[nItem].texts[nSubItem] = text;
        if (!InBulk() && columnCount() > 0)
            emit dataChanged(index(nItem, 0), index(nItem, columnCount() - 1));
        return true;
    }

    std::string_view GetText(int nItem, int nSubItem) const {
        if (!ValidRow(nItem) || nSubItem < 0 || nSubItem >= CListCtrlEx::kMaxSubItems) return {};
        return m_rows[nItem].texts[nSubItem];
    }

    bool SetData(int nItem, qintptr data) {
        if (!ValidRow(nItem)) return false;
        m_rows[nItem].data = data;  // never displayed: no signal
        return true;
    }

    qintptr GetData(int nItem) const { return ValidRow(nItem) ? m_rows[nItem].data : 0; }

    void Reserve(int nItems) {
        if (nItems > 0) m_rows.reserve(static_cast<std::size_t>(nItems));
    }

private:
    bool ValidRow(int nItem) const { return nItem >= 0 && nItem < GetRowCount(); }

    std::vector<SColumn> m_columns;
    std::vector<SRow> m_rows;
    int m_bulkDepth = 0;
};

int CListCtrlExCore::InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth, int nSubItem) {
    CListCtrlExModel& model = *m_pList->m_pModel;
    const int col = model.InsertColumn(nCol, heading, nFormat, nWidth, nSubItem);
    if (col >= 0 && !model.InBulk()) {
        for (const auto& [section, width] : model.TakePendingWidths())
            m_pList->header()->resizeSection(section, width);
    }
    return col;
}

CListCtrlEx::CListCtrlEx(QWidget* parent)
    : QTreeView(parent), m_core(this), m_pModel(new CListCtrlExModel(this)) {
    setModel(m_pModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);  // lets the view lay out and scroll a million rows by arithmetic
    setAnimated(false);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);

    QHeaderView* head = header();
    head->setStretchLastSection(false);  // columns keep the widths they were given
    head->setSortIndicatorShown(false);
    head->setSectionsClickable(true);  // a tree view's header is clickable only with sorting on
    head->setHighlightSections(false);
    head->setFirstSectionMovable(true);  // a tree view pins its first column by default
    head->setSectionsMovable(false);     // until the header drag-and-drop style is set
    connect(head, &QHeaderView::sectionClicked, this, &CListCtrlEx::columnClick);
}

CListCtrlEx::~CListCtrlEx() = default;

int CListCtrlEx::InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth, int nSubItem) {
    return m_core.InsertColumn(nCol, heading, nFormat, nWidth, nSubItem);
}

int CListCtrlEx::GetColumnFormat(int nCol) const {
    return m_pModel->GetColumnFormat(nCol);
}

bool CListCtrlEx::DeleteAllItems() {
    m_pModel->DeleteAll();
    return true;
}

int CListCtrlEx::InsertItem(int nItem, std::string_view textGbk) {
    return m_pModel->InsertRow(nItem, textGbk);
}

bool CListCtrlEx::SetItemText(int nItem, int nSubItem, std::string_view textGbk) {
    return m_pModel->SetText(nItem, nSubItem, textGbk);
}

std::string_view CListCtrlEx::GetItemText(int nItem, int nSubItem) const {
    return m_pModel->GetText(nItem, nSubItem);
}

bool CListCtrlEx::SetItemData(int nItem, qintptr data) {
    return m_pModel->SetData(nItem, data);
}

qintptr CListCtrlEx::GetItemData(int nItem) const {
    return m_pModel->GetData(nItem);
}

int CListCtrlEx::GetItemCount() const {
    return m_pModel->GetRowCount();
}

void CListCtrlEx::SetItemCount(int nItems) {
    m_pModel->Reserve(nItems);
}

int CListCtrlEx::GetFirstSelectedItem() const {
    // The ranges, not selectedRows(): selecting all of a million rows is one range.
    int first = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (range.isValid() && (first < 0 || range.top() < first)) first = range.top();
    }
    return first;
}

void CListCtrlEx::SetExtendedStyle(unsigned styles) {
    m_exStyle = styles;
    header()->setSectionsMovable((styles & kHeaderDragDrop) != 0);
    setAllColumnsShowFocus((styles & kFullRowSelect) != 0);
}

void CListCtrlEx::BeginBulkUpdate() {
    m_pModel->BeginBulk();
}

void CListCtrlEx::EndBulkUpdate() {
    if (!m_pModel->EndBulk()) return;
    for (const auto& [section, width] : m_pModel->TakePendingWidths())
        header()->resizeSection(section, width);
}

void CListCtrlEx::SetCurrentQuietly(const QModelIndex& index) {
    // Only the focus mark moves: no selection change, and no scrolling to the row (the autoScroll
    // reaction to a current-index change), as a focus change never scrolls the list.
    const bool autoScroll = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    setAutoScroll(autoScroll);
}

void CListCtrlEx::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Left to the dialog, whose default button it presses.
        event->ignore();
        return;
    }
    QTreeView::keyPressEvent(event);
    if (key != Qt::Key_Up && key != Qt::Key_Down) return;
    // The view ignores an arrow that cannot move (Up on the first row); the list still owns it.
    event->accept();
    if (m_pNotifyWnd != nullptr) {
        QEvent showCard(kShowCardInfoEvent);
        QCoreApplication::sendEvent(m_pNotifyWnd, &showCard);
    }
}

void CListCtrlEx::focusInEvent(QFocusEvent* event) {
    const QPersistentModelIndex before = currentIndex();
    // The view's own handling puts the current index on the first row when there is none.
    QTreeView::focusInEvent(event);
    const int first = GetFirstSelectedItem();
    if (first >= 0) {
        SetCurrentQuietly(m_pModel->index(first, before.isValid() ? before.column() : 0));
    } else if (currentIndex() != before) {
        SetCurrentQuietly(before);
    }
}

void CListCtrlEx::focusOutEvent(QFocusEvent* event) {
    QTreeView::focusOutEvent(event);
    const int first = GetFirstSelectedItem();
    if (first >= 0 && currentIndex().isValid() && currentIndex().row() == first)
        SetCurrentQuietly(QModelIndex());
}

void CListCtrlEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_bLeftPressed = true;
    QTreeView::mousePressEvent(event);
}

void CListCtrlEx::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_bLeftPressed) {
        m_bLeftPressed = false;
        emit itemClick();
    }
}

void CListCtrlEx::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // The release that ends a double-click is not a click of its own (the view may have passed
    // the double-click to mousePressEvent above).
    m_bLeftPressed = false;
    emit itemDoubleClick();
}

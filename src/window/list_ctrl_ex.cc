#include "window/list_ctrl_ex.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>
#include <QString>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/gbk.h"

namespace {
// A cell's GBK text decoded as far as a column can show it (CListCtrlEx::kMaxColumnWidth). A
// character takes at most two bytes, so twice that many bytes hold at least that many characters.
QString DecodeCellText(std::string_view text) {
    const std::string_view shown = gbk::Prefix(text, std::size_t{2} * CListCtrlEx::kMaxColumnWidth);
    // Not Qt's GBK codec: it drops a lone lead byte at the end of a text.
    return QString::fromStdString(gbk::ToUtf8(shown));
}
}  // namespace

// Rows live only in the owner (the row source): a fill costs nothing per row. Cell texts are
// decoded only when the view asks for a visible cell.
class CListCtrlExModel : public QAbstractTableModel {
public:
    struct SColumn {
        QString heading;
        int format;
        int subItem;
        int pendingWidth;  // width to give the header section once it exists, or -1
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : GetRowCount();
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
                const std::string_view text = Text(index.row(), column.subItem);
                // Also what a typed letter's search compares: a beginning is enough.
                return text.empty() ? QString() : DecodeCellText(text);
            }
            case Qt::TextAlignmentRole:
                return static_cast<int>(Alignment(column.format));
            case Qt::SizeHintRole:
                // Every row is as high as the list's font makes it, whatever the first row holds.
                return QSize(-1, RowHeight());
            default:
                return {};
        }
    }

    // Measured when the view first asks, not when the list is made: until its dialog gives it
    // a font the list has the default one, and measuring that opens and reads a font nobody
    // shows, a cost of start-up.
    int RowHeight() const {
        if (m_rowHeight == 0) {
            const auto* view = static_cast<const QWidget*>(QObject::parent());
            m_rowHeight = std::max(16, QFontMetrics(view->font()).height() + 2);
        }
        return m_rowHeight;
    }
    void ForgetRowHeight() { m_rowHeight = 0; }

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

    int GetRowCount() const { return m_nSourceRows; }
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
        m_columns.insert(
            m_columns.begin() + col,
            SColumn{heading, format, subItem, std::clamp(width, 0, CListCtrlEx::kMaxColumnWidth)});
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
        m_nSourceRows = 0;
        if (!bulk) endResetModel();
    }

    void SetSource(const CListRowSource* source) {
        const bool bulk = InBulk();
        if (!bulk) beginResetModel();
        m_pSource = source;
        m_nSourceRows = 0;
        if (!bulk) endResetModel();
    }

    // The text that column nCol shows in row nItem; nullopt when either does not exist.
    std::optional<std::string_view> CellText(int nItem, int nCol) const {
        if (!ValidRow(nItem) || nCol < 0 || nCol >= columnCount()) return std::nullopt;
        return Text(nItem, m_columns[nCol].subItem);
    }

    std::string_view GetText(int nItem, int nSubItem) const {
        if (!ValidRow(nItem) || nSubItem < 0 || nSubItem >= CListCtrlEx::kMaxSubItems) return {};
        return Text(nItem, nSubItem);
    }

    qintptr GetData(int nItem) const {
        if (!ValidRow(nItem)) return 0;
        return m_pSource->ItemData(nItem);
    }

    void SetItemCount(int nItems) {
        if (m_pSource == nullptr) return;  // no owner, no rows
        const bool bulk = InBulk();
        if (!bulk) beginResetModel();
        m_nSourceRows = std::max(nItems, 0);
        if (!bulk) endResetModel();
    }

private:
    bool ValidRow(int nItem) const { return nItem >= 0 && nItem < GetRowCount(); }
    // Precondition: ValidRow(nItem) (so there is a source) and a sub-item in range.
    std::string_view Text(int nItem, int nSubItem) const { return m_pSource->ItemText(nItem, nSubItem); }

    std::vector<SColumn> m_columns;
    const CListRowSource* m_pSource = nullptr;  // not owned
    int m_nSourceRows = 0;                      // rows 0 to this - 1 of the source; 0 without one
    mutable int m_rowHeight = 0;                // 0 until measured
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

namespace {

// The real measurer: the painter's font, character by character, in fractions of a pixel so that
// the sum of a text's characters is its width and not the sum of rounded widths.
class CFontMeasurer : public CTextMeasurer {
public:
    explicit CFontMeasurer(const QFont& font) : m_metrics(font) {}
    qreal Width(QStringView text) const override {
        if (text.size() == 1) return m_metrics.horizontalAdvance(text.front());  // cached per glyph
        return m_metrics.horizontalAdvance(text.toString());
    }

private:
    QFontMetricsF m_metrics;
};

// QChars in the character starting at pos: a surrogate pair is one character.
qsizetype CharLength(const QString& text, qsizetype pos) {
    return pos + 1 < text.size() && text[pos].isHighSurrogate() && text[pos + 1].isLowSurrogate() ? 2 : 1;
}

// The platform's focus rectangle: a dotted one-pixel frame that inverts what lies under it, so it
// shows on any row colour. crUnder is used where the surface cannot invert (no raster operations).
void DrawFocusRect(QPainter* pDC, const QRect& rc, const QColor& crUnder) {
    if (rc.width() <= 0 || rc.height() <= 0) return;
    pDC->save();
    pDC->setBackgroundMode(Qt::TransparentMode);  // the pattern's gaps leave the row as it is
    QColor crDots(Qt::white);
    QPaintEngine* engine = pDC->paintEngine();
    if (engine != nullptr && engine->hasFeature(QPaintEngine::RasterOpModes)) {
        pDC->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    } else {
        crDots = QColor(crUnder.rgb() ^ 0x00FFFFFFu);
    }
    const QBrush dots(crDots, Qt::Dense4Pattern);
    pDC->setBrushOrigin(rc.topLeft());  // the dots move with the row
    // Each pixel once: inverting a corner twice would restore it.
    pDC->fillRect(QRect(rc.left(), rc.top(), rc.width(), 1), dots);
    if (rc.height() > 1) pDC->fillRect(QRect(rc.left(), rc.bottom(), rc.width(), 1), dots);
    if (rc.height() > 2) {
        pDC->fillRect(QRect(rc.left(), rc.top() + 1, 1, rc.height() - 2), dots);
        if (rc.width() > 1) pDC->fillRect(QRect(rc.right(), rc.top() + 1, 1, rc.height() - 2), dots);
    }
    pDC->restore();
}

}  // namespace

std::optional<SListItem> CListCtrlExCore::FetchItem(int nItem, int nSubItem) const {
    const CListCtrlExModel& model = *m_pList->m_pModel;
    const std::optional<std::string_view> text = model.CellText(nItem, nSubItem);
    if (!text) return std::nullopt;
    SListItem item;
    item.nItem = nItem;
    item.nSubItem = nSubItem;
    const QModelIndex first = model.index(nItem, 0);
    if (m_pList->selectionModel()->isSelected(first)) item.nState |= CListCtrlEx::kStateSelected;
    if (m_pList->currentIndex().isValid() && m_pList->currentIndex().row() == nItem)
        item.nState |= CListCtrlEx::kStateFocused;
    item.lParam = model.GetData(nItem);
    if (!text->empty()) item.strText = DecodeCellText(*text);
    return item;
}

QRect CListCtrlExCore::LabelRectOfCell(const QRect& rcCell, int nIconAreaWidth) {
    QRect rcLabel = rcCell;
    rcLabel.setLeft(rcCell.left() + std::clamp(nIconAreaWidth, 0, std::max(rcCell.width(), 0)));
    return rcLabel;
}

void CListCtrlExCore::FillCell(QPainter* pDC, const QRect& rcCell, const QRect* prcLabelOnly,
                               const QColor& crBackground, const QColor* pcrHighlight) {
    if (pcrHighlight == nullptr) {
        pDC->fillRect(rcCell, crBackground);
        return;
    }
    if (prcLabelOnly == nullptr) {
        pDC->fillRect(rcCell, *pcrHighlight);
        return;
    }
    const QRect& rcLabel = *prcLabelOnly;
    if (rcLabel.left() > rcCell.left())
        pDC->fillRect(QRect(rcCell.left(), rcCell.top(), rcLabel.left() - rcCell.left(), rcCell.height()),
                      crBackground);
    pDC->fillRect(rcLabel, *pcrHighlight);
    if (rcLabel.right() < rcCell.right())
        pDC->fillRect(
            QRect(rcLabel.right() + 1, rcCell.top(), rcCell.right() - rcLabel.right(), rcCell.height()),
            crBackground);
}

void CListCtrlExCore::DrawRow(QPainter* pDC, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const CListCtrlEx& list = *m_pList;
    const QHeaderView& header = *list.header();
    const int nItem = index.row();
    const std::optional<SListItem> row = FetchItem(nItem, 0);
    if (!row) return;

    const bool bSelected = (row->nState & CListCtrlEx::kStateSelected) != 0;
    const bool bListFocused = list.hasFocus();
    const bool bDrawFocus = (row->nState & CListCtrlEx::kStateFocused) != 0 && bListFocused;

    // B: all columns, from where display position 0 starts (left of the viewport once scrolled).
    const QRect rcRow(header.count() > 0 ? header.sectionViewportPosition(header.logicalIndex(0)) : 0,
                      option.rect.top(), header.length(), option.rect.height());
    const int nWidth0 = header.sectionSize(0);
    const QRect rcCell0(header.sectionViewportPosition(0), rcRow.top(), nWidth0, rcRow.height());
    constexpr int kIconAreaWidth = 0;  // no image lists
    const QRect rcLabel = LabelRectOfCell(rcCell0, kIconAreaWidth);
    const bool bColumn0First = header.visualIndex(0) == 0;
    QRect rcFocus = rcRow;
    if (bColumn0First) rcFocus.setLeft(std::min(rcLabel.left(), rcRow.left() + nWidth0));

    // The system colours are read anew at every paint, so a palette change shows at the next one.
    const QPalette& palette = list.palette();
    const QColor crWindowText = palette.color(QPalette::WindowText);
    QColor crHighlight;
    if (bSelected) crHighlight = palette.color(bListFocused ? QPalette::Highlight : QPalette::Button);
    const QColor crText = bSelected && bListFocused ? palette.color(QPalette::HighlightedText) : crWindowText;

    pDC->save();
    pDC->setFont(list.font());
    pDC->setBackgroundMode(Qt::OpaqueMode);  // a text's background is its cell's colour
    pDC->setPen(crText);
    int nLeft = rcRow.left();
    for (int nPos = 0; nPos < header.count(); ++nPos) {
        const int nCol = header.logicalIndex(nPos);
        // A fresh record per cell; a cell the list cannot deliver is painted empty.
        std::optional<SListItem> cell;
        if (nCol != 0) {
            cell = FetchItem(nItem, nCol);
            if (!cell) cell.emplace();
        }
        const SListItem& item = nCol == 0 ? *row : *cell;
        const QColor crBackground = palette.color(list.viewport()->backgroundRole());
        const QRect rcCell(nLeft, rcRow.top(), header.sectionSize(nCol), rcRow.height());
        nLeft += rcCell.width();
        const QRect rcText = nCol == 0 ? rcLabel.adjusted(2, 0, -2, 0) : rcCell.adjusted(6, 0, -6, 0);

        const bool bLabelOnly = nCol == 0 && nPos == 0;
        FillCell(pDC, rcCell, bLabelOnly ? &rcLabel : nullptr, crBackground,
                 bSelected ? &crHighlight : nullptr);
        pDC->setBackground(bSelected ? crHighlight : crBackground);
        if (nCol == 0) {
            const QRect rcIcon(rcCell0.left(), rcRow.top(), kIconAreaWidth, rcRow.height());
            DrawStateIcon(pDC, *row, rcIcon);
            DrawSmallIcon(pDC, *row, rcIcon);
        }
        DrawCellText(pDC, item, list.GetColumnFormat(nCol), rcText);
    }
    if (bDrawFocus) DrawFocusRect(pDC, rcFocus, bSelected ? crHighlight : palette.color(QPalette::Base));
    pDC->restore();
}

void CListCtrlExCore::DrawSmallIcon(QPainter*, const SListItem&, const QRect&) const {
    // The list has no small-image list: there is no image to draw.
}

void CListCtrlExCore::DrawStateIcon(QPainter*, const SListItem&, const QRect&) const {
    // The list has no state-image list (no check boxes): there is no state image to draw.
}

void CListCtrlExCore::DrawCellText(QPainter* pDC, const SListItem& item, int nFormat,
                                   const QRect& rcText) const {
    if (item.strText.isEmpty() || rcText.width() <= 0) return;
    QString text = item.strText;
    FitTextToWidth(pDC, text, rcText.width());
    const Qt::Alignment horizontal = CListCtrlExModel::Alignment(nFormat) & Qt::AlignHorizontal_Mask;
    // No mnemonic flag: an ampersand is an ordinary character.
    pDC->drawText(rcText,
                  static_cast<int>(Qt::TextSingleLine | Qt::TextDontClip | Qt::AlignVCenter | horizontal),
                  text);
}

void CListCtrlExCore::FitTextToWidth(QPainter* pDC, QString& text, int nWidth) const {
    FitTextToWidth(CFontMeasurer(pDC->font()), text, nWidth);
}

void CListCtrlExCore::FitTextToWidth(const CTextMeasurer& measurer, QString& text, int nWidth) {
    if (text.isEmpty()) return;
    const QStringView view(text);
    // Widths add up and are never negative, so the beginnings grow with their length: the walk
    // stops at the first character that ends past the width. Reaching the end means it all fits.
    qsizetype fitEnd = 0;  // QChars of the longest beginning no wider than nWidth
    qreal sum = 0;
    while (fitEnd < text.size()) {
        const qsizetype length = CharLength(text, fitEnd);
        sum += measurer.Width(view.mid(fitEnd, length));
        if (sum > nWidth) break;
        fitEnd += length;
    }
    if (fitEnd == text.size()) return;

    // The longest beginning (of at most all but the last character) that fits before "...": the
    // beginnings past fitEnd are too wide even alone.
    const QString ellipsis = QStringLiteral("...");
    const qreal rEllipsis = measurer.Width(ellipsis);
    qsizetype keep = 0;
    sum = 0;
    for (qsizetype pos = 0; pos < fitEnd;) {
        const qsizetype length = CharLength(text, pos);
        sum += measurer.Width(view.mid(pos, length));
        if (sum + rEllipsis > nWidth) break;
        pos += length;
        keep = pos;
    }
    if (keep > 0) {
        text.truncate(keep);
        text += ellipsis;
        return;
    }

    // Not even one character with "...": the first character alone, kept even when too wide,
    // with ".." or "." if that still fits.
    text.truncate(CharLength(text, 0));
    const qreal rFirst = measurer.Width(text);
    for (const QString& dots : {QStringLiteral(".."), QStringLiteral(".")}) {
        if (rFirst + measurer.Width(dots) <= nWidth) {
            text += dots;
            return;
        }
    }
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
    head->setMinimumSectionSize(0);  // a column may be made as narrow as the user likes
    head->setMaximumSectionSize(kMaxColumnWidth);
    head->setFirstSectionMovable(true);  // a tree view pins its first column by default
    head->setSectionsMovable(false);     // until the header drag-and-drop style is set
    connect(head, &QHeaderView::sectionClicked, this, &CListCtrlEx::columnClick);
}

CListCtrlEx::~CListCtrlEx() = default;

void CListCtrlEx::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_pModel->ForgetRowHeight();
        doItemsLayout();
    }
}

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

std::string_view CListCtrlEx::GetItemText(int nItem, int nSubItem) const {
    return m_pModel->GetText(nItem, nSubItem);
}

qintptr CListCtrlEx::GetItemData(int nItem) const {
    return m_pModel->GetData(nItem);
}

int CListCtrlEx::GetItemCount() const {
    return m_pModel->GetRowCount();
}

void CListCtrlEx::SetItemCount(int nItems) {
    m_pModel->SetItemCount(nItems);
}

void CListCtrlEx::SetRowSource(const CListRowSource* source) {
    m_pModel->SetSource(source);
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
    // With no focus row (after every fill) the view would take any move to mean the first row:
    // End and Page Down move from the top instead.
    if ((key == Qt::Key_End || key == Qt::Key_PageDown) && !currentIndex().isValid() && GetItemCount() > 0)
        SetCurrentQuietly(m_pModel->index(0, 0));
    QTreeView::keyPressEvent(event);
    if (key != Qt::Key_Up && key != Qt::Key_Down) return;
    // The view ignores an arrow that cannot move (Up on the first row); the list still owns it.
    event->accept();
    if (m_pNotifyWnd != nullptr) {
        QEvent showCard(kShowCardInfoEvent);
        QCoreApplication::sendEvent(m_pNotifyWnd, &showCard);
    }
}

void CListCtrlEx::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    m_core.DrawRow(painter, option, index);
}

void CListCtrlEx::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    viewport()->update();
}

void CListCtrlEx::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    viewport()->update();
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

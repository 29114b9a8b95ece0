#include "window/list_ctrl_ex.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QString>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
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

// Type-ahead compares a row's text with the typed text as a decoded text would compare, letters of
// either case alike (Unicode case folding, character by character), but reads the row's GBK bytes
// directly: every one- and two-byte step of GBK decoded and folded once, looked up per character.
class CFoldedGbk {
public:
    struct SStep {
        char32_t folded = 0;      // the step's character folded; U+FFFD for bytes that decode to none
        std::uint8_t length = 1;  // bytes taken
        std::uint8_t chars = 1;   // characters it decodes to: a bad step shows one mark per byte
    };

    static const CFoldedGbk& Get() {
        static const std::unique_ptr<CFoldedGbk> table(new CFoldedGbk);
        return *table;
    }

    // The step at byte pos of text (pos < text.size()).
    const SStep& At(std::string_view text, std::size_t pos) const {
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (gbk::IsLeadByte(lead) && pos + 1 < text.size())
            return m_pairs[(lead - kFirstLead) * 256u + static_cast<unsigned char>(text[pos + 1])];
        return m_singles[lead];
    }

    // Whether text begins with the folded characters of `prefix` (Folded()).
    bool StartsWith(std::string_view text, const std::u32string& prefix) const {
        std::size_t pos = 0;
        for (std::size_t i = 0; i < prefix.size();) {
            if (pos >= text.size()) return false;
            const SStep& step = At(text, pos);
            for (int c = 0; c < step.chars && i < prefix.size(); ++c, ++i) {
                if (step.folded != prefix[i]) return false;
            }
            pos += step.length;
        }
        return true;
    }

    static std::u32string Folded(const QString& text) {
        std::u32string folded;
        for (const char32_t c : text.toUcs4()) folded += QChar::toCaseFolded(c);
        return folded;
    }

private:
    static constexpr unsigned kFirstLead = 0x81;
    static constexpr unsigned kLeads = 0xFE - 0x81 + 1;

    CFoldedGbk() : m_pairs(kLeads * 256u) {
        for (unsigned b = 0; b < 256; ++b) m_singles[b] = Decode(std::string(1, static_cast<char>(b)));
        for (unsigned lead = kFirstLead; lead < kFirstLead + kLeads; ++lead) {
            for (unsigned trail = 0; trail < 256; ++trail) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                m_pairs[(lead - kFirstLead) * 256u + trail] = Decode(std::string_view(pair, 2));
            }
        }
    }
    static SStep Decode(std::string_view bytes) {
        const gbk::SDecodeStep step = gbk::DecodeAt(bytes, 0);
        SStep out;
        out.length = static_cast<std::uint8_t>(step.length);
        out.chars = step.bad ? out.length : 1;
        out.folded = step.bad ? char32_t{0xFFFD} : QChar::toCaseFolded(step.cp);
        return out;
    }

    std::array<SStep, 256> m_singles{};
    std::vector<SStep> m_pairs;  // by lead byte, then trail byte
};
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
        ForgetFirstChars();
        m_nSourceRows = 0;
        if (!bulk) endResetModel();
    }

    void SetSource(const CListRowSource* source) {
        const bool bulk = InBulk();
        if (!bulk) beginResetModel();
        ForgetFirstChars();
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

    // The first row from nFrom on, wrapping to row 0 after the last, whose text in column nCol
    // begins with `prefix` (letters of either case); -1 if none.
    int FindRowStartingWith(int nCol, int nFrom, const QString& prefix) {
        const int rows = GetRowCount();
        if (rows == 0 || nCol < 0 || nCol >= columnCount()) return -1;
        nFrom = std::clamp(nFrom, 0, rows - 1);
        const std::u32string folded = CFoldedGbk::Folded(prefix);
        if (folded.empty()) return nFrom;
        const int subItem = m_columns[nCol].subItem;
        if (m_firstCharsSubItem != subItem || m_firstChars.size() != static_cast<std::size_t>(rows)) {
            m_firstChars.assign(static_cast<std::size_t>(rows), kFirstUnknown);
            m_firstCharsSubItem = subItem;
        }
        const CFoldedGbk& table = CFoldedGbk::Get();
        const char32_t first = folded.front();
        auto matches = [&](int row) {
            char16_t& known = m_firstChars[static_cast<std::size_t>(row)];
            if (known == kFirstUnknown) {
                const std::string_view text = Text(row, subItem);
                if (text.empty()) {
                    known = kFirstNone;
                } else {
                    const char32_t c = table.At(text, 0).folded;
                    // GBK decodes to the basic plane only, short of these marks; anything else
                    // stays unknown and is compared whole each time.
                    if (c >= kFirstUnknown) return table.StartsWith(text, folded);
                    known = static_cast<char16_t>(c);
                }
            }
            if (known == kFirstNone || known != first) return false;
            return table.StartsWith(Text(row, subItem), folded);
        };
        for (int row = nFrom; row < rows; ++row) {
            if (matches(row)) return row;
        }
        for (int row = 0; row < nFrom; ++row) {
            if (matches(row)) return row;
        }
        return -1;
    }

    void SetItemCount(int nItems) {
        if (m_pSource == nullptr) return;  // no owner, no rows
        const bool bulk = InBulk();
        if (!bulk) beginResetModel();
        ForgetFirstChars();
        m_nSourceRows = std::max(nItems, 0);
        if (!bulk) endResetModel();
    }

private:
    // What type-ahead learnt of the rows' first characters: for each row, the first character
    // of its text in sub-item m_firstCharsSubItem, folded, so that typing again passes over the
    // rows that cannot match without asking the owner for them. Two noncharacters that GBK never
    // decodes to mark a row not read yet and a row with an empty text.
    static constexpr char16_t kFirstUnknown = 0xFFFE;
    static constexpr char16_t kFirstNone = 0xFFFF;
    void ForgetFirstChars() {
        std::vector<char16_t>().swap(m_firstChars);
        m_firstCharsSubItem = -1;
    }

    bool ValidRow(int nItem) const { return nItem >= 0 && nItem < GetRowCount(); }
    // Precondition: ValidRow(nItem) (so there is a source) and a sub-item in range.
    std::string_view Text(int nItem, int nSubItem) const { return m_pSource->ItemText(nItem, nSubItem); }

    std::vector<SColumn> m_columns;
    const CListRowSource* m_pSource = nullptr;  // not owned
    int m_nSourceRows = 0;                      // rows 0 to this - 1 of the source; 0 without one
    mutable int m_rowHeight = 0;                // 0 until measured
    int m_bulkDepth = 0;
    std::vector<char16_t> m_firstChars;  // by row; empty until a type-ahead after the last fill
    int m_firstCharsSubItem = -1;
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
    : QAbstractItemView(parent),
      m_core(this),
      m_pModel(new CListCtrlExModel(this)),
      m_pHeader(new QHeaderView(Qt::Horizontal, this)) {
    setModel(m_pModel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    // The vertical bar counts rows; the horizontal one pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // The header has a selection model of its own, which stays empty: painting a heading then
    // never asks whether all rows of its column are selected.
    QHeaderView* head = m_pHeader;
    head->setModel(m_pModel);
    head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    head->setStretchLastSection(false);  // columns keep the widths they were given
    head->setSortIndicatorShown(false);
    head->setSectionsClickable(true);
    head->setHighlightSections(false);
    head->setMinimumSectionSize(0);  // a column may be made as narrow as the user likes
    head->setMaximumSectionSize(kMaxColumnWidth);
    head->setFirstSectionMovable(true);
    head->setSectionsMovable(false);  // until the header drag-and-drop style is set
    connect(head, &QHeaderView::sectionClicked, this, &CListCtrlEx::columnClick);
    auto relayout = [this] {
        updateGeometries();
        viewport()->update();
    };
    connect(head, &QHeaderView::sectionResized, this, relayout);
    connect(head, &QHeaderView::sectionMoved, this, relayout);
    connect(head, &QHeaderView::sectionCountChanged, this, relayout);
    connect(head, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
    connect(head, &QHeaderView::sectionHandleDoubleClicked, this, &CListCtrlEx::FitColumnToTexts);
}

void CListCtrlEx::FitColumnToTexts(int nCol) {
    // As wide as its heading and the widest of the shown rows' texts, with the item margins.
    const QFontMetrics metrics(font());
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    int width = m_pHeader->sectionSizeHint(nCol);
    const int last = std::min(TopRow() + RowsPerPage(), GetItemCount() - 1);
    for (int row = TopRow(); row <= last; ++row) {
        const std::optional<std::string_view> text = m_pModel->CellText(row, nCol);
        if (text && !text->empty())
            width = std::max(width, metrics.horizontalAdvance(DecodeCellText(*text)) + margin);
    }
    m_pHeader->resizeSection(nCol, width);
}

CListCtrlEx::~CListCtrlEx() {
    // The header goes with the list's children, after this part of the list: it must not reach
    // back into it then.
    disconnect(m_pHeader, nullptr, this, nullptr);
}

void CListCtrlEx::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_pModel->ForgetRowHeight();
        updateGeometries();
        viewport()->update();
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
    m_pHeader->setSectionsMovable((styles & kHeaderDragDrop) != 0);
    viewport()->update();
}

void CListCtrlEx::BeginBulkUpdate() {
    m_pModel->BeginBulk();
}

void CListCtrlEx::EndBulkUpdate() {
    if (!m_pModel->EndBulk()) return;
    for (const auto& [section, width] : m_pModel->TakePendingWidths())
        m_pHeader->resizeSection(section, width);
}

int CListCtrlEx::RowHeight() const {
    return m_pModel->RowHeight();
}

int CListCtrlEx::TopRow() const {
    return verticalScrollBar()->value();
}

int CListCtrlEx::RowAt(int y) const {
    // Floor division: a point above the viewport lies in a row above the top one.
    const int h = RowHeight();
    const long long row = TopRow() + (y >= 0 ? y / h : -((-y + h - 1) / h));
    return row >= 0 && row < GetItemCount() ? static_cast<int>(row) : -1;
}

int CListCtrlEx::RowsPerPage() const {
    return viewport()->height() / RowHeight();
}

QRect CListCtrlEx::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != m_pModel || index.row() >= GetItemCount()) return {};
    const int h = RowHeight();
    return QRect(m_pHeader->sectionViewportPosition(index.column()), (index.row() - TopRow()) * h,
                 m_pHeader->sectionSize(index.column()), h);
}

QModelIndex CListCtrlEx::indexAt(const QPoint& point) const {
    const int row = RowAt(point.y());
    const int column = m_pHeader->logicalIndexAt(point.x());
    if (row < 0 || column < 0) return {};
    return m_pModel->index(row, column);
}

bool CListCtrlEx::isIndexHidden(const QModelIndex&) const {
    return false;
}

int CListCtrlEx::horizontalOffset() const {
    return m_pHeader->offset();
}

int CListCtrlEx::verticalOffset() const {
    return TopRow() * RowHeight();
}

void CListCtrlEx::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != m_pModel || index.row() >= GetItemCount()) return;
    updateGeometries();
    QScrollBar& bar = *verticalScrollBar();
    const int row = index.row();
    const int top = bar.value();
    if (hint == EnsureVisible && row >= top && row < top + bar.pageStep()) {
        // already shown
    } else if (hint == PositionAtTop || (hint == EnsureVisible && row < top)) {
        bar.setValue(row);
    } else {
        // At the bottom, or at the centre with a preference for the row above it.
        const int h = RowHeight();
        const int space = hint == PositionAtCenter ? viewport()->height() / 2 + h - 1 : viewport()->height();
        bar.setValue(space > h ? row - (space / h - 1) : row);
    }

    QScrollBar& hbar = *horizontalScrollBar();
    const int width = viewport()->width();
    const int position = m_pHeader->sectionPosition(index.column());
    const int cellWidth = m_pHeader->sectionSize(index.column());
    if (hint == PositionAtCenter) {
        hbar.setValue(position - (width - cellWidth) / 2);
    } else if (position - m_pHeader->offset() < 0 || cellWidth > width) {
        hbar.setValue(position);
    } else if (position - m_pHeader->offset() + cellWidth > width) {
        hbar.setValue(position - width + cellWidth);
    }
}

QModelIndex CListCtrlEx::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = GetItemCount();
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        // Any move from no focus row takes the first row, in the column shown first.
        if (rows == 0 || m_pHeader->count() == 0) return {};
        return m_pModel->index(0, m_pHeader->logicalIndex(0));
    }
    const int row = current.row();
    const int page = viewport()->height() / RowHeight();
    const int pageUp = viewport()->height() % RowHeight() != 0 ? page + 1 : page;
    int to = row;
    switch (cursorAction) {
        case MoveNext:
        case MoveDown:
            to = row + 1 < rows ? row + 1 : row;
            break;
        case MovePrevious:
        case MoveUp:
            to = row > 0 ? row - 1 : row;
            break;
        case MovePageDown:
            to = std::min(row + page, rows - 1);
            break;
        case MovePageUp:
            to = std::max(row - pageUp, 0);
            break;
        case MoveHome:
            to = 0;
            break;
        case MoveEnd:
            to = rows - 1;
            break;
        case MoveLeft:
        case MoveRight: {
            // Full-row selection: the arrows scroll the columns sideways.
            QScrollBar& bar = *horizontalScrollBar();
            bar.setValue(bar.value() + (cursorAction == MoveLeft ? -bar.singleStep() : bar.singleStep()));
            viewport()->update();
            return current;
        }
    }
    return m_pModel->index(to, current.column());
}

void CListCtrlEx::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (selectionModel() == nullptr || rect.isNull()) return;
    const QRect r = rect.normalized();
    QModelIndex topLeft = indexAt(r.topLeft());
    QModelIndex bottomRight = indexAt(r.bottomRight());
    const int rows = GetItemCount();
    if (!topLeft.isValid() && !bottomRight.isValid()) {
        if (command & QItemSelectionModel::Clear) selectionModel()->clear();
        return;
    }
    const int lastColumn = m_pModel->columnCount() - 1;
    if (!topLeft.isValid() && rows > 0) topLeft = m_pModel->index(0, 0);
    if (!bottomRight.isValid() && rows > 0) bottomRight = m_pModel->index(rows - 1, lastColumn);
    const int top = std::min(topLeft.row(), bottomRight.row());
    const int bottom = std::max(topLeft.row(), bottomRight.row());
    selectionModel()->select(QItemSelection(m_pModel->index(top, 0), m_pModel->index(bottom, lastColumn)),
                             command);
}

QRegion CListCtrlEx::visualRegionForSelection(const QItemSelection& selection) const {
    const int first = TopRow();
    const int last = first + RowsPerPage();  // a part-shown row too
    const int h = RowHeight();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top > bottom) continue;
        region += QRect(0, (top - first) * h, viewport()->width(), (bottom - top + 1) * h);
    }
    return region;
}

void CListCtrlEx::updateGeometries() {
    if (m_bInGeometries) return;
    m_bInGeometries = true;
    const int headerHeight = std::min(std::max(m_pHeader->minimumHeight(), m_pHeader->sizeHint().height()),
                                      m_pHeader->maximumHeight());
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    m_pHeader->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    QMetaObject::invokeMethod(m_pHeader, "updateGeometries");

    // Vertical: one step per row, a page of whole rows.
    const int rows = GetItemCount();
    const int perPage = rows > 0 ? std::max(1, RowsPerPage()) : 0;
    QScrollBar& vbar = *verticalScrollBar();
    vbar.setRange(0, rows - perPage);
    vbar.setPageStep(perPage);
    vbar.setSingleStep(1);

    // Horizontal, in pixels: a step is a share of the viewport by how many columns fit in it.
    const int width = viewport()->width();
    int columnsInView = 0;
    for (int total = 0, pos = m_pHeader->count() - 1; pos >= 0; --pos) {
        total += m_pHeader->sectionSize(m_pHeader->logicalIndex(pos));
        if (total > width) break;
        ++columnsInView;
    }
    if (m_pHeader->count() > 0) columnsInView = std::max(1, columnsInView);
    QScrollBar& hbar = *horizontalScrollBar();
    hbar.setPageStep(width);
    hbar.setRange(0, std::max(m_pHeader->length() - width, 0));
    hbar.setSingleStep(std::max(width / (columnsInView + 1), 2));
    m_pHeader->setOffset(hbar.value());

    m_bInGeometries = false;
    QAbstractItemView::updateGeometries();
}

void CListCtrlEx::scrollContentsBy(int, int) {
    // The rows' unclipped texts and inverting focus rectangle are painted afresh, not moved.
    m_pHeader->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void CListCtrlEx::paintEvent(QPaintEvent* event) {
    const int rows = GetItemCount();
    if (rows == 0 || m_pHeader->count() == 0) return;
    QPainter painter(viewport());
    const int h = RowHeight();
    const QRect area = event->rect();
    const int top = TopRow();
    const int first = std::max(top + std::max(area.top(), 0) / h, 0);
    const int last = std::min<long long>(top + static_cast<long long>(area.bottom()) / h, rows - 1);
    QStyleOptionViewItem option;
    for (int row = first; row <= last; ++row) {
        option.rect = QRect(0, (row - top) * h, viewport()->width(), h);
        m_core.DrawRow(&painter, option, m_pModel->index(row, 0));
    }
}

void CListCtrlEx::keyboardSearch(const QString& search) {
    const int rows = GetItemCount();
    if (rows == 0 || m_pModel->columnCount() == 0) return;
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    int from = current.isValid() ? current.row() : 0;

    // Texts typed within the keyboard input interval make one prefix; a new one starts afresh
    // after the focus row. Repeating one character steps through the rows that start with it.
    bool skipRow = false;
    const bool timed = m_typedTime.isValid();
    const qint64 elapsed = timed ? m_typedTime.restart() : 0;
    if (!timed) m_typedTime.start();
    if (search.isEmpty() || !timed || elapsed > QApplication::keyboardInputInterval()) {
        m_strTyped = search;
        skipRow = current.isValid();
    } else {
        m_strTyped += search;
    }
    bool sameKey = false;
    if (m_strTyped.size() > 1) {
        sameKey = m_strTyped.count(m_strTyped.back()) == m_strTyped.size();
        if (sameKey) skipRow = true;
    }
    if (skipRow) from = from + 1 < rows ? from + 1 : 0;
    const QString prefix = sameKey ? QString(m_strTyped.front()) : m_strTyped;
    const int row = m_pModel->FindRowStartingWith(column, from, prefix);
    if (row >= 0) setCurrentIndex(m_pModel->index(row, column));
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
    QAbstractItemView::keyPressEvent(event);
    if (key != Qt::Key_Up && key != Qt::Key_Down) return;
    // The view ignores an arrow that cannot move (Up on the first row); the list still owns it.
    event->accept();
    if (m_pNotifyWnd != nullptr) {
        QEvent showCard(kShowCardInfoEvent);
        QCoreApplication::sendEvent(m_pNotifyWnd, &showCard);
    }
}

void CListCtrlEx::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    viewport()->update();
}

void CListCtrlEx::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    viewport()->update();
}

void CListCtrlEx::focusInEvent(QFocusEvent* event) {
    const QPersistentModelIndex before = currentIndex();
    // The view's own handling puts the current index on the first row when there is none.
    QAbstractItemView::focusInEvent(event);
    const int first = GetFirstSelectedItem();
    if (first >= 0) {
        SetCurrentQuietly(m_pModel->index(first, before.isValid() ? before.column() : 0));
    } else if (currentIndex() != before) {
        SetCurrentQuietly(before);
    }
    viewport()->update();
}

void CListCtrlEx::focusOutEvent(QFocusEvent* event) {
    QAbstractItemView::focusOutEvent(event);
    const int first = GetFirstSelectedItem();
    if (first >= 0 && currentIndex().isValid() && currentIndex().row() == first)
        SetCurrentQuietly(QModelIndex());
    viewport()->update();
}

void CListCtrlEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_bLeftPressed = true;
    QAbstractItemView::mousePressEvent(event);
}

void CListCtrlEx::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractItemView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_bLeftPressed) {
        m_bLeftPressed = false;
        emit itemClick();
    }
}

void CListCtrlEx::mouseDoubleClickEvent(QMouseEvent* event) {
    QAbstractItemView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // The release that ends a double-click is not a click of its own (the view may have passed
    // the double-click to mousePressEvent above).
    m_bLeftPressed = false;
    emit itemDoubleClick();
}

#include "window/card_query_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/card_text.h"
#include "core/gbk.h"
#include "core/pending_load.h"
#include "core/search_engine.h"
#include "res/resources.h"
#include "window/about_dlg.h"

namespace {

using res::Text;

QString Utf8(const SVocabText& text) {
    return Text(text.utf8);
}

// The multi-line box shows CR LF line ends as line breaks (and gives them back as such).
QString InBoxLines(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Combo boxes in a layout carry the height of their open list; the closed box is one line.
constexpr int kComboFieldHeight = 20;

// The most of one field that the information box shows: far past any real card (an effect
// text runs to a few hundred characters) and little enough for the box to lay out at once. A
// damaged line of a gigabyte would otherwise be copied, decoded and laid out for every card
// shown and again at every data exchange. A longer field shows its beginning and "...".
constexpr std::size_t kMaxInfoFieldBytes = 16 * 1024;

// The card as the information box shows it; `cut` keeps the shortened fields' texts.
CCardRecord CardForInfoBox(const CCardRecord& card, std::array<std::string, kFieldCount + 1>& cut) {
    CCardRecord shown = card;
    for (int f = 1; f <= kFieldCount; ++f) {
        std::string_view& field = shown.FieldRef(f);
        if (field.size() <= kMaxInfoFieldBytes) continue;
        cut[f] = std::string(gbk::Prefix(field, kMaxInfoFieldBytes)) + "...";
        field = cut[f];
    }
    return shown;
}

// What a row of the list costs the window beyond its loaded card, in bytes, at most: its position
// in m_results (4), the search's two other index lists (4 each, reserved once to the card count)
// and the first character type-ahead keeps of it (2). The list lays rows out by arithmetic and
// keeps nothing else per row.
constexpr std::uint64_t kBytesPerListRow = 16;
// What showing and using the window takes beyond its rows and what is mapped once the cards are
// loaded: measured 46 MiB on the X platform (the threads that Qt starts when the window is shown,
// with their stacks, its surfaces, a viewer, a search), with all threads in one malloc arena (see
// FitMallocToAddressSpaceLimit); rounded up.
constexpr std::uint64_t kShowReserveBytes = std::uint64_t{48} << 20;

void SetComboGeometry(CComboBoxCtrl* combo, const res::SControl& c) {
    const QRect r = DluRect(c.x, c.y, c.width, c.height);
    combo->setGeometry(r.x(), r.y(), r.width(), kComboFieldHeight);
}

// The open list takes the layout's height less the field.
int DropDownHeight(int id) {
    for (const res::SControl& c : res::kQueryControls) {
        if (c.id == id) return DluToPixels(c.height) - kComboFieldHeight;
    }
    return 0;
}

}  // namespace

bool ResultRowsFit(std::uint64_t rows, const SMemoryStatus& status) {
    const std::uint64_t room = status.Room();
    if (room < kShowReserveBytes) return false;
    return rows <= (room - kShowReserveBytes) / kBytesPerListRow;
}

std::string_view CCardQueryDlg::CResultRows::ItemText(int nItem, int nSubItem) const {
    const int p = m_results[static_cast<std::size_t>(nItem)];
    if (!g_cards.IsValidIndex(p) || nSubItem < 0 || nSubItem >= kColumnCount) return {};
    // One column only, and the card's kind only for a monster-only one: type-ahead asks every
    // row for its first column.
    const SColumnInfo& column = kColumnTable[static_cast<std::size_t>(nSubItem)];
    if (!column.monsterOnly) return g_cards.Field(p, column.field);
    return RowTexts(g_cards[p])[static_cast<std::size_t>(nSubItem)];
}

qintptr CCardQueryDlg::CResultRows::ItemData(int nItem) const {
    const int p = m_results[static_cast<std::size_t>(nItem)];
    return g_cards.IsValidIndex(p) ? RowItemData(g_cards[p]) : 0;
}

CCardQueryDlg::CCardQueryDlg(QWidget* pParent) : QDialog(pParent), m_stPicture(this), m_list(this) {
    m_hIcon = ProgramIcon();
    m_picture.SetDrawnSize(QSize(res::kPictureWidth, res::kPictureHeight));
    m_picture.DecodeAside([this] {
        m_picture.Load(m_strImagePath);
        ShowPicture();
    });
    m_list.m_pNotifyWnd = this;
    m_list.SetRowSource(&m_resultRows);
    m_stPicture.hide();
    m_list.hide();
}

CCardQueryDlg::~CCardQueryDlg() {
    m_list.SetRowSource(nullptr);  // the rows go before the list
}

int CCardQueryDlg::DoModal() {
    // Reading and decoding the start-up picture (and loading the image plugins for it) is not
    // needed for the window to be mapped, only for its first paint: it waits until the window is
    // mapped and is done before any event is handled, so that the first paint has it.
    m_bPictureAfterMap = !m_bCreated;
    if (!Create()) return QDialog::Rejected;
    return exec();
}

void CCardQueryDlg::setVisible(bool visible) {
    QDialog::setVisible(visible);
    if (visible && m_bPictureAfterMap) {
        m_bPictureAfterMap = false;
        m_picture.Load(m_strImagePath);
        DrawPicture();
    }
}

bool CCardQueryDlg::Create() {
    if (m_bCreated) return true;
    CreateControls();
    DoDataExchange(false);  // binds the controls and shows the (empty) members
    BindMessageMap();
    m_bCreated = true;
    OnInitDialog();
    return true;
}

void CCardQueryDlg::CreateControls() {
    setWindowTitle(Text(res::kQueryCaption));
    setFont(DialogFont());
    // A top-level window of its own (own taskbar entry) with caption, system menu and minimize box;
    // no maximize box and no sizing border.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(DluToPixels(res::kQueryWidth), DluToPixels(res::kQueryHeight));

    QWidget* previous = nullptr;
    auto chain = [&previous](QWidget* w) {
        if (previous != nullptr) QWidget::setTabOrder(previous, w);
        previous = w;
    };
    for (const res::SControl& c : res::kQueryControls) {
        const QRect r = DluRect(c.x, c.y, c.width, c.height);
        switch (c.kind) {
            case res::EKind::Button:
                m_btnSearch = new QPushButton(Text(c.text), this);
                m_btnSearch->setGeometry(r);
                m_btnSearch->setDefault(true);
                m_btnSearch->installEventFilter(this);  // the Enter keys as everywhere else
                chain(m_btnSearch);
                break;
            case res::EKind::List:
                m_list.setGeometry(r);
                m_list.raise();
                m_list.show();
                chain(&m_list);
                break;
            case res::EKind::Group: {
                auto* group = new QGroupBox(Text(c.text), this);
                group->setGeometry(r);
                group->setAttribute(Qt::WA_TransparentForMouseEvents);  // a frame only: clicks go through
                break;
            }
            case res::EKind::Static:
                m_stPicture.setGeometry(r);
                m_stPicture.setFrameStyle(QFrame::Panel | QFrame::Sunken);
                m_stPicture.setLineWidth(2);
                m_stPicture.raise();
                m_stPicture.show();
                break;
            case res::EKind::MultiLineEdit:
                m_editInfo = new QPlainTextEdit(this);
                m_editInfo->setGeometry(r);
                m_editInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                m_editInfo->setTabChangesFocus(true);
                m_editInfo->installEventFilter(this);  // Enter presses the default button, not a new line
                chain(m_editInfo);
                break;
            case res::EKind::Edit:
                m_editValue = new QLineEdit(this);
                m_editValue->setGeometry(r);
                m_editValue->setAlignment(Qt::AlignRight);
                chain(m_editValue);
                break;
            case res::EKind::Check:
                m_chkInResults = new QCheckBox(Text(c.text), this);
                m_chkInResults->setGeometry(r);
                m_chkInResults->setEnabled(false);  // never enabled, never read
                break;
            case res::EKind::Combo: {
                auto* combo = new CComboBoxCtrl(this);
                // Editable before it joins the tab order: making it editable later gives the focus
                // to a new field that the order does not know, which breaks Shift+Tab.
                combo->setEditable(true);
                SetComboGeometry(combo, c);
                if (c.id == res::IDC_KIND) m_comboKind = combo;
                if (c.id == res::IDC_FIELD) m_comboField = combo;
                if (c.id == res::IDC_PACK) m_comboPack = combo;
                if (c.id == res::IDC_VALUE_LIST) m_comboValue = combo;
                chain(combo);
                break;
            }
            case res::EKind::EtchedFrame: {
                auto* frame = new QFrame(this);
                frame->setGeometry(r);
                frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
                frame->setAttribute(Qt::WA_TransparentForMouseEvents);
                break;
            }
            case res::EKind::Label: {
                auto* label = new QLabel(Text(c.text), this);
                label->setGeometry(r);
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                break;
            }
        }
    }
}

QWidget* CCardQueryDlg::GetDlgItem(int nID) const {
    switch (nID) {
        case res::IDC_LIST:
            return const_cast<CListCtrlEx*>(&m_list);
        case res::IDC_INFO:
            return m_editInfo;
        case res::IDC_SEARCH:
            return m_btnSearch;
        case res::IDC_KIND:
            return m_comboKind;
        case res::IDC_VALUE_EDIT:
            return m_editValue;
        case res::IDC_IN_RESULTS:
            return m_chkInResults;
        case res::IDC_FIELD:
            return m_comboField;
        case res::IDC_PACK:
            return m_comboPack;
        case res::IDC_PICTURE:
            return const_cast<CStatic*>(&m_stPicture);
        case res::IDC_VALUE_LIST:
            return m_comboValue;
        default:
            return nullptr;
    }
}

void CCardQueryDlg::DoDataExchange(bool bSaveAndValidate) {
    if (m_cbPack.Widget() == nullptr) {
        m_cbPack.Attach(m_comboPack);
        m_cbField.Attach(m_comboField);
        m_cbKind.Attach(m_comboKind);
        m_cbValue.Attach(m_comboValue);
        m_cbPack.SetDropDownHeight(DropDownHeight(res::IDC_PACK));
        m_cbField.SetDropDownHeight(DropDownHeight(res::IDC_FIELD));
        m_cbKind.SetDropDownHeight(DropDownHeight(res::IDC_KIND));
        m_cbValue.SetDropDownHeight(DropDownHeight(res::IDC_VALUE_LIST));
    }
    if (bSaveAndValidate) {
        m_strInfo = ToGbk(m_editInfo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
        m_strValue = ToGbk(m_editValue->text());
    } else {
        if (m_infoShown.gbk != m_strInfo) m_infoShown = {m_strInfo, InBoxLines(FromGbk(m_strInfo))};
        m_editInfo->setPlainText(m_infoShown.screen);
        m_editValue->setText(FromGbk(m_strValue));
    }
}

void CCardQueryDlg::UpdateData(bool bSaveAndValidate) {
    DoDataExchange(bSaveAndValidate);
}

void CCardQueryDlg::BindMessageMap() {
    // In the order of the window's notification table; painting, closing and the private
    // message arrive through the event handlers below.
    m_cbKind.SetSelChangeHandler([this] { OnKindChanged(); });
    m_cbField.SetSelChangeHandler([this] { OnFieldChanged(); });
    connect(&m_list, &CListCtrlEx::columnClick, this, [this](int) { OnListColumnClick(); });
    connect(&m_list, &CListCtrlEx::itemClick, this, [this] { OnListClick(); });
    connect(&m_list, &CListCtrlEx::itemDoubleClick, this, [this] { OnListDblClick(); });
    connect(m_btnSearch, &QPushButton::clicked, this, [this] { OnSearch(); });
    connect(&m_stPicture, &CStatic::clicked, this, [this] { OnPictureClick(); });
    connect(&m_stPicture, &CStatic::doubleClicked, this, [this] { OnPictureDblClick(); });
}

bool CCardQueryDlg::OnInitDialog() {
    // The about entry: the window's context menu stands in for the system menu (OnSysCommand).
    setWindowIcon(m_hIcon);

    LoadCards();

    const SVocabulary& vocab = Vocabulary();
    m_cbKind.InsertString(0, Utf8(vocab.allKinds));
    for (int k = 0; k < kKindCount; ++k) m_cbKind.InsertString(k + 1, Utf8(vocab.kinds[k]));
    m_cbKind.SetCurSel(0);

    FillFieldList(m_cbKind.GetCurSel());

    m_cbPack.InsertString(0, Utf8(vocab.allPacks));
    for (std::size_t i = 0; i < vocab.packs.size(); ++i)
        m_cbPack.InsertString(static_cast<int>(i) + 1, Utf8(vocab.packs[i]));
    m_cbPack.SetCurSel(0);

    m_strImagePath = std::string(res::kStartupPicture);
    if (!m_bPictureAfterMap) m_picture.Load(m_strImagePath);
    ShowPicture();

    m_strInfo = gbk::Literal(res::kReleaseNotes);
    m_infoShown = {m_strInfo, InBoxLines(Text(res::kReleaseNotes))};

    m_results.resize(static_cast<std::size_t>(g_cards.GetSize()));
    for (int pos = 0; pos < g_cards.GetSize(); ++pos) m_results[static_cast<std::size_t>(pos)] = pos;

    m_list.SetExtendedStyle(CListCtrlEx::kFullRowSelect | CListCtrlEx::kHeaderDragDrop);
    for (int col = 0; col < kColumnCount; ++col) {
        const SColumnInfo& column = kColumnTable[col];
        m_list.InsertColumn(col, Text(kFieldTable[column.field].label), 0, column.width, -1);
    }
    FillResultList();

    m_comboValue->hide();
    m_editValue->show();

    UpdateData(false);
    m_btnSearch->setFocus();
    return true;
}

int CCardQueryDlg::LoadCards() {
    if (m_pFile == nullptr || !m_pFile->IsOpen()) return 0;
    bool bFits = true;
    std::string readError;
    try {
        if (!ReadCards(m_pFile->Handle(), readError)) {
            // A file that cannot be read to its end (a failing disk, a special file): its lines
            // before the error are not the database, and nothing is listed.
            g_cards.Clear();
            AfxMessageBox(
                Text(res::kDatabaseReadError) + QLatin1Char('\n') + QString::fromLocal8Bit(readError),
                QMessageBox::Warning);
            return 0;
        }
        // The list's rows come next, and the view lays them out when it is shown, where running
        // out of memory would crash inside Qt: a database that loaded may still have too many
        // lines (empty ones too) for what is left.
        bFits = ResultRowsFit(static_cast<std::uint64_t>(g_cards.GetSize()), GlobalMemoryStatus());
    } catch (const std::bad_alloc&) {
        bFits = false;
    }
    if (!bFits) {
        // A database larger than memory: say so, then go on with no cards rather than crash.
        g_cards.Clear();
        AfxMessageBox(Text(res::kDatabaseTooLarge), QMessageBox::Warning);
    }
    return 0;
}

bool CCardQueryDlg::ReadCards(int fd, std::string& error) {
    if (m_pPendingLoad != nullptr && m_pPendingLoad->IsPending()) return m_pPendingLoad->Take(&error);
    return g_cards.LoadFromFd(fd, &error);
}

void CCardQueryDlg::FillResultList() {
    // The list reads its rows from m_resultRows: a refill is one model reset, whatever its size.
    m_list.BeginBulkUpdate();
    m_list.DeleteAllItems();
    m_list.SetItemCount(static_cast<int>(m_results.size()));
    m_list.EndBulkUpdate();
}

void CCardQueryDlg::OnSysCommand(int nID) {
    if ((nID & 0xFFF0) == res::kAboutCommand) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal(this);
    }
}

void CCardQueryDlg::OnKindChanged() {
    const int kindIndex = m_cbKind.GetCurSel();
    if (kindIndex < 0 || kindIndex > kKindCount) return;
    for (int i = 0; i < kCriterionCount; ++i) m_cbField.DeleteString(0);
    FillFieldList(kindIndex);
}

void CCardQueryDlg::FillFieldList(int kindIndex) {
    const SVocabulary& vocab = Vocabulary();
    int position = 0;
    for (int code : CriteriaForKindIndex(kindIndex)) {
        m_cbField.InsertString(position, Utf8(vocab.criterionLabels[code]));
        m_cbField.SetItemData(position, code);
        ++position;
    }
    m_cbField.SetCurSel(0);  // the program's choice: OnFieldChanged does not run
}

void CCardQueryDlg::OnFieldChanged() {
    const int code = m_cbField.GetItemData(m_cbField.GetCurSel());
    if (code < 0 || code >= kCriterionCount) {
        UpdateData(false);
        return;
    }
    if (!IsListCriterion(code)) {
        m_comboValue->hide();
        m_editValue->show();
        m_strValue.clear();
        UpdateData(false);
        return;
    }
    m_comboValue->show();
    m_editValue->hide();
    m_cbValue.ResetContent();
    int position = 0;
    for (const SVocabText& value : CriterionValues(code)) m_cbValue.InsertString(position++, Utf8(value));
    m_cbValue.SetCurSel(0);
    UpdateData(false);
}

void CCardQueryDlg::OnSearch() {
    try {
        Search();
    } catch (const std::bad_alloc&) {
        // Out of memory part way: no result is better than a part of one, and the window goes on.
        m_packMatches.clear();
        m_kindMatches.clear();
        m_results.clear();
        FillResultList();
        AfxMessageBox(Text(res::kDatabaseTooLarge), QMessageBox::Warning);
    }
}

void CCardQueryDlg::Search() {
    // Each index list holds at most every card: with room for that, made once, no search takes
    // memory for them again (emptying a list keeps its room).
    const auto cards = static_cast<std::size_t>(g_cards.GetSize());
    for (std::vector<int>* list : {&m_packMatches, &m_kindMatches, &m_results}) list->reserve(cards);
    UpdateData(true);
    const std::string pack = ToGbk(m_cbPack.GetWindowText());
    const std::string kind = ToGbk(m_cbKind.GetWindowText());
    const int code = m_cbField.GetItemData(m_cbField.GetCurSel());
    // The criterion alone names the value's control, whichever of the two is visible.
    const std::string listValue = IsListCriterion(code) ? ToGbk(m_cbValue.GetWindowText()) : std::string();

    SSearchRequest request;
    request.bAllPacks = m_cbPack.GetCurSel() == 0;
    request.strPack = pack;
    request.bAllKinds = m_cbKind.GetCurSel() == 0;
    request.strKind = kind;
    request.nCode = code;
    request.strValue = IsListCriterion(code) ? std::string_view(listValue) : std::string_view(m_strValue);
    RunSearch(g_cards, request, m_packMatches, m_kindMatches, m_results);
    FillResultList();
}

void CCardQueryDlg::OnListColumnClick() {
    m_list.viewport()->update();
}

void CCardQueryDlg::OnListClick() {
    OnShowCardInfo();
}

void CCardQueryDlg::OnPictureClick() {}

void CCardQueryDlg::OnListDblClick() {
    // Whichever row was hit: the viewer shows the card in the detail view, which the first
    // click of the double-click has already shown. Each viewer keeps its own path and is freed
    // when it is closed.
    auto* viewer = new CPicDlg();
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // Owned, not a child widget: the viewers that are still open go with the window.
    connect(this, &QObject::destroyed, viewer, [viewer] { delete viewer; });
    viewer->Create(this);
    viewer->m_strPath = m_strImagePath;
    viewer->show();
}

void CCardQueryDlg::OnPictureDblClick() {
    m_picDlg.m_strPath = m_strImagePath;
    m_picDlg.DoModal(this);
}

int CCardQueryDlg::OnShowCardInfo() {
    try {
        return ShowCardInfo();
    } catch (const std::bad_alloc&) {
        AfxMessageBox(Text(res::kDatabaseTooLarge), QMessageBox::Warning);
        return 0;
    }
}

int CCardQueryDlg::ShowCardInfo() {
    const int row = m_list.GetFirstSelectedItem();
    if (row < 0) return 0;
    // 64-bit: item data is any int the number field held, and subtracting one must not overflow.
    const long long position = static_cast<long long>(m_list.GetItemData(row)) - 1;
    if (!g_cards.IsValidIndex(position)) {
        AfxMessageBox(Text(res::kInvalidArgument), QMessageBox::Critical);
        return 0;
    }
    const CCardRecord card = g_cards[static_cast<int>(position)];
    // Built aside first: running out of memory meanwhile leaves the card shown before whole.
    std::string path = PicturePath(card);
    std::string info = m_strInfo;
    std::array<std::string, kFieldCount + 1> cut;
    BuildInfoText(CardForInfoBox(card, cut), info);  // an unrecognised kind keeps the previous text
    m_strImagePath.swap(path);
    m_strInfo.swap(info);
    m_picture.Load(m_strImagePath);
    ShowPicture();
    UpdateData(false);
    return 1;
}

void CCardQueryDlg::OnCancel() {
    if (m_pFile != nullptr) m_pFile->Close();
    QDialog::reject();
}

void CCardQueryDlg::OnPaint() {
    DrawPicture();
}

void CCardQueryDlg::ShowPicture() {
    m_stPicture.SetWindowPos(res::kPictureFrameWidth, res::kPictureFrameHeight);
    DrawPicture();
}

void CCardQueryDlg::DrawPicture() {
    m_picture.Draw(&m_stPicture, 0, 0, res::kPictureWidth, res::kPictureHeight);
}

bool CCardQueryDlg::event(QEvent* event) {
    if (event->type() == kShowCardInfoEvent) {
        OnShowCardInfo();
        return true;
    }
    return QDialog::event(event);
}

void CCardQueryDlg::reject() {
    OnCancel();
}

void CCardQueryDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    OnPaint();
}

void CCardQueryDlg::closeEvent(QCloseEvent* event) {
    // Disabled while its own viewer runs: the close box does nothing, as on a disabled window.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CCardQueryDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(Text(res::kMinimizeMenuEntry), this, [this] { showMinimized(); });
    menu.addAction(Text(res::kCloseMenuEntry), this, [this] { reject(); });
    menu.addSeparator();
    menu.addAction(Text(res::kAboutMenuEntry), this, [this] { OnSysCommand(res::kAboutCommand); });
    menu.exec(event->globalPos());
}

void CCardQueryDlg::keyPressEvent(QKeyEvent* event) {
    // Every control leaves the Enter keys to the window, which presses its default button; Qt's
    // own dialog would take Return only without modifiers, and the number pad's Enter with any.
    if (IsEnterKey(event)) {
        if (IsDefaultButtonKey(event)) m_btnSearch->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CCardQueryDlg::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_editInfo || watched == m_btnSearch) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsEnterKey(key)) {
            if (IsDefaultButtonKey(key)) m_btnSearch->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

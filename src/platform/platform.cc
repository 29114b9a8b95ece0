#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTranslator>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/gbk.h"
#include "res/resources.h"

QRect DluRect(int x, int y, int width, int height) {
    return QRect(DluToPixels(x), DluToPixels(y), DluToPixels(width), DluToPixels(height));
}

QStringList DialogFontChain() {
    return {QStringLiteral("宋体"),
            QStringLiteral("SimSun"),
            QStringLiteral("AR PL UMing CN"),
            QStringLiteral("AR PL UMing TW"),
            QStringLiteral("Noto Serif CJK SC"),
            QStringLiteral("WenQuanYi Zen Hei")};
}

QFont DialogFont() {
    const QStringList chain = DialogFontChain();
    // Only the installed families: Qt passes over a missing one, but only after asking fontconfig
    // for its fallbacks, again for every script the texts hold, a cost of every start-up.
    const QStringList installed = QFontDatabase::families();
    QStringList families;
    for (const QString& family : chain) {
        if (installed.contains(family, Qt::CaseInsensitive)) families << family;
    }
    QFont font;
    font.setFamilies(families.isEmpty() ? chain : families);
    font.setPixelSize(kDialogFontPixels);
    return font;
}

bool InstallPlatformTranslation() {
    // Owned by the application object, so it lives exactly as long as the texts it translates.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator)) {
        return true;
    }
    delete translator;
    return false;
}

QString FromGbk(std::string_view gbk) {
    if (gbk.empty()) return {};  // without building the decoding table for nothing
    const std::string utf8 = gbk::ToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToGbk(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    if (auto whole =
            gbk::FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
        return *whole;
    }
    std::string out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray one = text.mid(i, len).toUtf8();
        auto converted =
            gbk::FromUtf8(std::string_view(one.constData(), static_cast<std::size_t>(one.size())));
        out += converted ? *converted : std::string("?");
        i += len;
    }
    return out;
}

bool IsEnterKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

bool IsDefaultButtonKey(const QKeyEvent* event) {
    if (!IsEnterKey(event)) return false;
    return (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier;
}

namespace {
MessageBoxHook& MessageHook() {
    static MessageBoxHook hook;
    return hook;
}
FileDialogHook& FileHook() {
    static FileDialogHook hook;
    return hook;
}
}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    MessageHook() = std::move(hook);
}
void SetFileDialogHook(FileDialogHook hook) {
    FileHook() = std::move(hook);
}

void AfxMessageBox(const QString& text, QMessageBox::Icon icon) {
    if (MessageHook()) {
        MessageHook()(text, icon);
        return;
    }
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.exec();
}

namespace {
// Where Qt keeps user settings (its own file dialog's among them) for settings objects made from
// now on; both formats, as the native one is the ini file here.
void SetUserSettingsPath(const QString& path) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}
}  // namespace

QString RunOpenDatabaseDialog() {
    if (FileHook()) return FileHook()();
    // Qt's dialog reads its last folder and history from the user's QtProject.conf and writes them
    // back when it goes, even when cancelled. The program keeps no settings: the dialog's go to a
    // place where no file can be made, and it starts in the working directory every time.
    SetUserSettingsPath(QStringLiteral("/dev/null"));
    QString chosen;
    {
        QFileDialog dialog(nullptr, QString(), QDir::currentPath(), res::Text(res::kDatabaseFilter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Any name: a typed name that does not exist is returned as typed, without a box of its
        // own; opening it then fails and the program ends.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(res::Text(res::kDatabaseSuffix));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front();
    }
    SetUserSettingsPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return chosen;
}

bool CStdioFile::Open(const std::string& path) {
    Close();
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // A file marked read-only stays closed to us even where the permissions would let the
    // owner or root write it: the database is opened for writing or not at all.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        close(fd);
        return false;
    }
    // No sharing: a second instance, or anyone else who locks, cannot open it while we run.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_hFile = fd;
    return true;
}

void CStdioFile::Close() {
    if (m_hFile >= 0) {
        close(m_hFile);  // closing drops the lock
        m_hFile = -1;
    }
}

namespace {
// Enter in a combo's field belongs to the dialog (its default button), as in a plain edit: the
// combo would otherwise choose the entry that matches the typed text.
class CEnterToWindow : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                QWidget* window = static_cast<QWidget*>(watched)->window();
                QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
                QCoreApplication::sendEvent(window, &copy);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};
}  // namespace

void CComboBoxCtrl::showPopup() {
    if (m_beforePopup) m_beforePopup();
    QComboBox::showPopup();
}

void CComboBox::Attach(CComboBoxCtrl* combo) {
    m_pCombo = combo;
    combo->m_beforePopup = [this] { FitDropDown(); };
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);  // Enter must not add the typed text as an entry
    combo->setCompleter(nullptr);                 // nor complete it into an entry
    combo->setCurrentIndex(-1);
    combo->lineEdit()->installEventFilter(new CEnterToWindow(combo));
    QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [this] { m_nCurSel = -1; });
    QObject::connect(combo, &QComboBox::activated, combo, [this](int index) {
        m_nCurSel = index;
        if (m_onSelChange) m_onSelChange();
    });
}

int CComboBox::InsertString(int index, const QString& text) {
    const QSignalBlocker block(m_pCombo);
    const QString typed = m_pCombo->currentText();
    if (index < 0 || index > m_pCombo->count()) index = m_pCombo->count();
    m_pCombo->insertItem(index, text);
    if (m_nCurSel >= index) ++m_nCurSel;
    KeepSelectionAndText(typed);  // inserting leaves the field's text alone
    m_bDropDownFitted = false;
    return index;
}

int CComboBox::DeleteString(int index) {
    if (index < 0 || index >= m_pCombo->count()) return -1;
    const QSignalBlocker block(m_pCombo);
    const QString typed = m_pCombo->currentText();
    m_pCombo->removeItem(index);
    if (m_nCurSel == index) {
        m_nCurSel = -1;
    } else if (m_nCurSel > index) {
        --m_nCurSel;
    }
    KeepSelectionAndText(typed);
    m_bDropDownFitted = false;
    return m_pCombo->count();
}

void CComboBox::KeepSelectionAndText(const QString& typed) {
    // Only where the change moved them: each new text in the field is laid out again.
    if (m_pCombo->currentIndex() != m_nCurSel) m_pCombo->setCurrentIndex(m_nCurSel);
    if (m_pCombo->currentText() != typed) m_pCombo->setEditText(typed);
}

void CComboBox::ResetContent() {
    const QSignalBlocker block(m_pCombo);
    m_pCombo->clear();
    m_pCombo->setEditText(QString());
    m_nCurSel = -1;
    m_bDropDownFitted = false;
}

int CComboBox::GetCount() const {
    return m_pCombo->count();
}

bool CComboBox::SetItemData(int index, int data) {
    if (index < 0 || index >= m_pCombo->count()) return false;
    m_pCombo->setItemData(index, data);
    return true;
}

int CComboBox::GetItemData(int index) const {
    if (index < 0 || index >= m_pCombo->count()) return -1;
    return m_pCombo->itemData(index).toInt();
}

int CComboBox::SetCurSel(int index) {
    const QSignalBlocker block(m_pCombo);
    if (index < 0 || index >= m_pCombo->count()) {
        m_nCurSel = -1;
        m_pCombo->setCurrentIndex(-1);
        m_pCombo->setEditText(QString());
        return -1;
    }
    m_nCurSel = index;
    m_pCombo->setCurrentIndex(index);
    m_pCombo->setEditText(m_pCombo->itemText(index));
    return index;
}

QString CComboBox::GetWindowText() const {
    return m_pCombo->currentText();
}

void CComboBox::SetDropDownHeight(int height) {
    m_nDropDownHeight = height;
    m_bDropDownFitted = false;
}

void CComboBox::FitDropDown() {
    if (m_pCombo == nullptr || m_nDropDownHeight <= 0 || m_bDropDownFitted) return;
    m_bDropDownFitted = true;
    // Rows are as high as the list's font makes them, which need not be the same for every entry.
    QAbstractItemView* view = m_pCombo->view();
    int rows = 0;
    int used = 0;
    for (; rows < m_pCombo->count(); ++rows) {
        const int height = view->sizeHintForRow(rows);
        if (height <= 0 || used + height > m_nDropDownHeight) break;
        used += height;
    }
    m_pCombo->setMaxVisibleItems(std::max(1, rows));
}

// The thin layer between the dialogs and Qt: dialog units, the dialog font, GBK text in
// controls, the database file with its lock, message boxes, the open dialog, and combo boxes
// that keep a current entry the way the dialogs expect.
#pragma once

#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <string_view>

// Dialog layouts are given in dialog units; one unit is 1.5 pixels across and down (the base
// units of a 9-point font at 96 dpi), rounded half away from zero, so layouts do not depend on
// the font the machine substitutes.
constexpr int DluToPixels(int units) {
    return units >= 0 ? (units * 3 + 1) / 2 : -((-units * 3 + 1) / 2);
}
QRect DluRect(int x, int y, int width, int height);

// The 9-point "宋体" of the dialogs, falling back to an installed Song/Ming-style CJK font: AR PL
// UMing first for its look, then Noto Serif CJK for the two thousand GBK characters UMing lacks.
// DialogFont names only the families of the chain that are installed.
QStringList DialogFontChain();
constexpr int kDialogFontPixels = 12;  // 9 points at 96 dpi
QFont DialogFont();

// Qt's own texts (the buttons of message boxes, the open dialog) in Simplified Chinese, like the
// rest of the program and whatever the locale. Call once the application object exists; false
// when Qt's translation is not installed, and the texts stay English.
bool InstallPlatformTranslation();

// Screen text of GBK bytes; bytes that do not decode show as U+FFFD.
QString FromGbk(std::string_view gbk);
// GBK bytes of screen text; a character with no GBK form becomes "?".
std::string ToGbk(const QString& text);

// Return and the number pad's Enter are one key to the dialogs, whatever the modifiers: plain or
// with Shift they press a dialog's default button (IsDefaultButtonKey); with Ctrl, Alt or Meta
// they do nothing, on either key.
bool IsEnterKey(const QKeyEvent* event);
bool IsDefaultButtonKey(const QKeyEvent* event);

// Message box with an OK button and the program's name as its title. Tests replace it.
void AfxMessageBox(const QString& text, QMessageBox::Icon icon = QMessageBox::NoIcon);
using MessageBoxHook = std::function<void(const QString& text, QMessageBox::Icon icon)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Runs the open dialog for a card database ("*.cqdb", no owner, starting in the working
// directory) and returns the chosen or typed path, whether or not the file exists; empty when
// cancelled. Writes no settings. Tests replace it.
QString RunOpenDatabaseDialog();
using FileDialogHook = std::function<QString()>;
void SetFileDialogHook(FileDialogHook hook);

// The card database file: opened for reading and writing, existing files only, and locked
// against every other opener (an exclusive, non-blocking lock) while it is open. Never written.
class CStdioFile {
public:
    CStdioFile() = default;
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;
    ~CStdioFile() { Close(); }

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_hFile >= 0; }
    int Handle() const { return m_hFile; }

private:
    int m_hFile = -1;
};

// The control behind a CComboBox: it lets its owner fit the open list just before it opens.
class CComboBoxCtrl : public QComboBox {
public:
    using QComboBox::QComboBox;
    void showPopup() override;

private:
    friend class CComboBox;
    std::function<void()> m_beforePopup;
};

// A drop-down combo with an editable field. Entries go in at fixed positions. The current entry
// is our own: typing into the field makes it none (-1) until the user chooses an entry again,
// and only the user's choice of an entry runs the change handler, never the program's.
class CComboBox {
public:
    void Attach(CComboBoxCtrl* combo);
    QComboBox* Widget() const { return m_pCombo; }
    void SetSelChangeHandler(std::function<void()> handler) { m_onSelChange = std::move(handler); }

    int InsertString(int index, const QString& text);
    int DeleteString(int index);  // returns the remaining count, or -1
    void ResetContent();
    int GetCount() const;
    bool SetItemData(int index, int data);
    int GetItemData(int index) const;  // -1 for an index outside the entries
    int GetCurSel() const { return m_nCurSel; }
    int SetCurSel(int index);  // no change handler; -1 clears the field
    QString GetWindowText() const;
    // The open list is `height` pixels high in whole rows: as many entries as fit at their real
    // heights (the popup's frame lies outside).
    void SetDropDownHeight(int height);

private:
    // Measures the rows once per change of the entries, when the list opens: measuring on every
    // insert cost the window's start-up more than all its combo boxes' texts.
    void FitDropDown();
    // After an entry went in or out: the current entry as ours, the field's text as `typed`.
    void KeepSelectionAndText(const QString& typed);

    CComboBoxCtrl* m_pCombo = nullptr;
    int m_nCurSel = -1;
    int m_nDropDownHeight = 0;
    bool m_bDropDownFitted = false;
    std::function<void()> m_onSelChange;
};

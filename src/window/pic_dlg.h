// The picture viewer: one card picture stretched over a small resizable window whose width
// follows its height while the user drags its border.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <optional>
#include <string>

#include "platform/static_control.h"
#include "platform/x11_size_hints.h"
#include "res/resources.h"
#include "window/card_picture.h"

// Icon 140, the title-bar icon of every viewer.
extern QIcon g_hPicDlgIcon;

// The outer width that goes with an outer height: height x aspectWidth x 100 / aspectHeight / 100,
// each division truncating, as the window has always computed it; the card picture's proportions
// unless others are given.
int PicDlgWidthForHeight(int height, int aspectWidth = res::kPictureWidth,
                         int aspectHeight = res::kPictureHeight);

// Tests reach the viewer's private state through this one class (tests/support).
class CPicDlgProbe;

class CPicDlg : public QDialog {
    Q_OBJECT
    friend class CPicDlgProbe;

public:
    explicit CPicDlg(QWidget* pParent = nullptr);
    ~CPicDlg() override;

    // Creates the window owned by `owner` (placed over the top-left corner of its client area)
    // and initializes it; not shown yet.
    bool Create(QWidget* owner);
    // Creates the window and runs it modally: the owner, and only the owner, is blocked meanwhile.
    int DoModal(QWidget* owner);

    std::string m_strPath;  // set by the opener before the window is shown

    // How long after the last resize of a drag the width is corrected.
    static constexpr int kSizingSettleMs = 150;

protected:
    virtual bool OnInitDialog();
    void OnBnClickedCancel();
    void OnSize();
    void OnSizing();
    void OnPaint();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    CCardPicture m_picture;
    int m_nAspectWidth = 0;
    int m_nAspectHeight = 0;
    CStatic m_stPicture;  // 1010

    // Outer size of the window (frame and title included) from a client size.
    QSize OuterFromClient(QSize client) const;
    QMargins FrameMargins() const;
    // Sets the outer size to the picture frame's size with the frame as it is known now.
    void ApplyOpeningSize();
    void LookForFrame();
    // Moves the outer top-left to the owner's client origin until the framed window is there.
    void PlaceOverOwner();
    // Hands the size rule for the current height to the window manager for the user's next drag.
    void UpdateAspectLimits();
    // `waits` more settling times while the opening size is not yet in place.
    void ReadyLimitsSoon(int waits);
    void ResizeClient(QSize client);
    // Whether the picture held is that of the file as it is now, decoded large enough for the
    // window's size.
    bool PictureUnchanged() const;
    // The picture's rectangle: the client area and the frame's right and bottom borders.
    QSize DrawnSize() const;
    // Watches the picture file, its folder and the folder above while the viewer is shown.
    void WatchFile();
    void OnFileChanged();

    QTimer m_sizingTimer;
    QTimer m_openingTimer;  // looks for the window manager's frame after the window is shown
    int m_nOpeningLooks = 0;
    bool m_bSized = false;  // shown: resizes from now on are corrected
    // The opening size waits for the window manager's frame, which is known some time after the
    // window is shown; it is over once applied with a frame, or once the user resizes.
    bool m_bOpening = false;
    QMargins m_openingFrame;  // the frame the opening size was last computed with
    bool m_bPlacing = false;  // the opening position is not yet in place with the frame known
    QPoint m_ownerOrigin;     // where the outer top-left goes: the owner's client origin
    QSize m_ownSize;          // the client size the viewer last set itself
    // Identity of the file behind the picture held, to skip re-reading an unchanged file; no path
    // when the picture held is not known to be that of a file.
    SFileStamp m_loaded;
    std::string m_loadedPath;
    bool CurrentStamp(SFileStamp& stamp) const;
    CX11AspectHints m_aspectHints{this};
    CX11BorderDrags m_borderDrags{this};
    bool m_bLimitsReady = false;  // the opening size is settled: the limits may be set
    // The height change of the last resize that the window manager made in the drag going on; 0
    // between drags.
    int m_nDragStep = 0;
    // The first step of a drag, in pixels: it carries the distance a window manager lets the
    // pointer travel before it starts the drag (8 pixels for openbox) and the steps since.
    static constexpr int kExpectedDragStep = 20;
};

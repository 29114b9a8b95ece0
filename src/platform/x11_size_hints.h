// The width-follows-height rule of a resizable window, handed to an X11 window manager so that
// it holds at every step of a border drag: the aspect limits of the window's WM_NORMAL_HINTS,
// which the window manager applies to each size it proposes. Qt writes those hints itself
// whenever it changes the window's geometry or size limits, and leaves the aspect fields out; they
// are put back after each such write. Off X11 it does nothing.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

// The limits as WM_SIZE_HINTS carries them: client width / client height between min and max.
struct SAspectLimits {
    int minNum = 0;
    int minDen = 0;
    int maxNum = 0;
    int maxDen = 0;
    bool operator==(const SAspectLimits&) const = default;
};

// Limits that make a window manager give the client height `height` the client width
// `targetWidth`, and a nearby height the width of the same ratio, while a current width `width`
// wider than the target stands. A window manager sizes a growing drag's width from the lower
// limit, a ratio through zero, which drifts off a rule that is not one: given `grown`, the size
// the rule gives for the height the drag is expected to reach next, the lower limit is aimed at
// it instead, where that keeps the current size standing.
SAspectLimits AspectLimitsFor(int width, int height, int targetWidth, QSize grown = QSize());

// The frame that the window manager has put around `window`, from the _NET_FRAME_EXTENTS it
// publishes: nullopt off X11 or under a window manager that publishes none, null margins while
// the window is not framed yet. Qt's own figure guesses from the window tree until then, and its
// guess is wrong (even negative) while the frame is being built.
std::optional<QMargins> X11FrameExtents(QWidget* window);

// Whether the first pointer button is down now, as a window manager's border drag holds it:
// false off X11.
bool X11PointerButtonHeld();

// Asks the window manager to offer neither minimize nor maximize for `window`, a small window
// of tools owned by another: Qt's Motif hints already leave both out, which many window managers
// ignore (openbox among them); they leave both out for the torn-off toolbar type, which goes
// first, with the dialog type after it for those that know no toolbars. Call before the window
// is first shown.
void X11OfferNoMinimizeOrMaximize(QWidget* window);

class CX11AspectHints : public QAbstractNativeEventFilter {
public:
    explicit CX11AspectHints(QWidget* window);
    ~CX11AspectHints() override;
    CX11AspectHints(const CX11AspectHints&) = delete;
    CX11AspectHints& operator=(const CX11AspectHints&) = delete;

    // Whether the program runs on X11 (the xcb platform).
    static bool Available();
    // Sets the limits; all zero takes them away.
    void SetLimits(const SAspectLimits& limits);
    // The limits in the window's WM_NORMAL_HINTS now, as the window manager reads them.
    SAspectLimits Current() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void Apply();

    QPointer<QWidget> m_pWindow;
    std::uint32_t m_hWindow = 0;
    SAspectLimits m_limits;
};

// Makes the height the master of a border drag that a window manager runs by its own rules, which
// size a side or a corner drag from the width: at the first step of such a drag, a drag of the
// right edge is called off (the size stays), one of the left edge becomes a move of the window,
// and one of a corner becomes a drag of its top or bottom edge. The part of the frame the drag
// began on is the frame window the pointer last entered (a window manager draws its frame from
// small windows, one per edge and corner). Off X11, or before the window is framed, it does nothing.
class CX11BorderDrags : public QAbstractNativeEventFilter {
public:
    explicit CX11BorderDrags(QWidget* window);
    ~CX11BorderDrags() override;
    CX11BorderDrags(const CX11BorderDrags&) = delete;
    CX11BorderDrags& operator=(const CX11BorderDrags&) = delete;

    // Follows the pointer over the window's frame, as framed now.
    void WatchFrame();
    // What a drag was turned into; the window manager undoes the size change it made first.
    enum class ESteered {
        kNone,    // left as it is
        kKept,    // called off: the size stays
        kMoved,   // a move of the window
        kToEdge,  // a drag of the top or bottom edge
    };
    // To be called at the first size change of a drag by the window manager.
    ESteered SteerDrag();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_pWindow;
    std::uint32_t m_hFrame = 0;
    std::vector<std::uint32_t> m_pieces;  // the windows the frame is drawn with
    std::uint32_t m_hPiece = 0;           // the frame window the pointer last entered
    QRect m_frameAtEnter;                 // the frame's place on the screen then
    bool m_bSteered = false;              // this press of the button has been steered already
    static constexpr int kReleaseCheckMs = 100;
};

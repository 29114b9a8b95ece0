#include "platform/x11_size_hints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// WM_SIZE_HINTS: eighteen 32-bit fields.
enum ESizeHintField {
    kFlags = 0,
    kMinAspectNum = 11,
    kMinAspectDen = 12,
    kMaxAspectNum = 13,
    kMaxAspectDen = 14,
    kFieldCount = 18,
};
constexpr std::uint32_t kPAspect = 1u << 7;

using SizeHints = std::array<std::uint32_t, kFieldCount>;

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Where the pointer is on the screen, and whether its first button is down.
struct SPointer {
    int x = 0, y = 0;
    bool held = false;
};
std::optional<SPointer> QueryPointer(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
    if (reply == nullptr) return std::nullopt;
    const SPointer pointer{reply->root_x, reply->root_y, (reply->mask & XCB_BUTTON_MASK_1) != 0};
    std::free(reply);
    return pointer;
}

bool ReadHints(xcb_connection_t* c, std::uint32_t window, SizeHints& hints) {
    hints.fill(0);
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kFieldCount);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply == nullptr) return false;
    const bool ok = reply->format == 32;
    if (ok) {
        const int n = std::min<int>(xcb_get_property_value_length(reply) / 4, kFieldCount);
        std::memcpy(hints.data(), xcb_get_property_value(reply), static_cast<std::size_t>(n) * 4);
    }
    std::free(reply);
    return ok;
}

SAspectLimits LimitsOf(const SizeHints& hints) {
    if ((hints[kFlags] & kPAspect) == 0) return {};
    return {static_cast<int>(hints[kMinAspectNum]), static_cast<int>(hints[kMinAspectDen]),
            static_cast<int>(hints[kMaxAspectNum]), static_cast<int>(hints[kMaxAspectDen])};
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The 32-bit values of a property, at most `count`.
std::vector<std::uint32_t> Property32(xcb_connection_t* c, std::uint32_t window, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t count) {
    std::vector<std::uint32_t> values;
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, property, type, 0, count);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply == nullptr) return values;
    if (reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

}  // namespace

std::optional<QMargins> X11FrameExtents(QWidget* window) {
    xcb_connection_t* c = Connection();
    if (c == nullptr || window == nullptr) return std::nullopt;
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (extents == XCB_ATOM_NONE || screen == nullptr) return std::nullopt;
    const std::vector<std::uint32_t> supported =
        Property32(c, screen->root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    if (std::find(supported.begin(), supported.end(), extents) == supported.end()) return std::nullopt;
    const std::vector<std::uint32_t> v =
        Property32(c, static_cast<std::uint32_t>(window->winId()), extents, XCB_ATOM_CARDINAL, 4);
    if (v.size() != 4) return QMargins();
    // left, right, top, bottom
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                    static_cast<int>(v[3]));
}

void X11OfferNoMinimizeOrMaximize(QWidget* window) {
    xcb_connection_t* c = Connection();
    if (c == nullptr || window == nullptr) return;
    const xcb_atom_t types[] = {Atom(c, "_NET_WM_WINDOW_TYPE_TOOLBAR"),
                                Atom(c, "_NET_WM_WINDOW_TYPE_DIALOG")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<std::uint32_t>(window->winId()),
                        Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 2, types);
    xcb_flush(c);
}

SAspectLimits AspectLimitsFor(int width, int height, int targetWidth, QSize grown) {
    if (height <= 0 || targetWidth <= 0 || width <= 0) return {};
    // Half a pixel either side of the target: window managers compare the ratio in floating point
    // and truncate. The lower limit is the target's alone, as a window manager sizes the width of
    // a border drag from it whichever way the drag goes; the upper one lets a wider current width
    // stand (a new viewer is wider than the rule until its first drag).
    SAspectLimits limits{2 * targetWidth - 1, 2 * height, 2 * std::max(width, targetWidth) + 1, 2 * height};
    // Aimed half a pixel beyond the grown width, which truncation must not take a pixel off; never
    // above the target's ratio, which would take the current height down at once.
    if (!grown.isEmpty() && std::int64_t(2 * grown.width() + 1) * limits.minDen <
                                std::int64_t(limits.minNum) * (2 * grown.height())) {
        limits.minNum = 2 * grown.width() + 1;
        limits.minDen = 2 * grown.height();
    }
    return limits;
}

bool X11PointerButtonHeld() {
    xcb_connection_t* c = Connection();
    const std::optional<SPointer> pointer = c != nullptr ? QueryPointer(c) : std::nullopt;
    return pointer && pointer->held;
}

CX11AspectHints::CX11AspectHints(QWidget* window) : m_pWindow(window) {
    if (Available()) QCoreApplication::instance()->installNativeEventFilter(this);
}

CX11AspectHints::~CX11AspectHints() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CX11AspectHints::Available() {
    return Connection() != nullptr;
}

void CX11AspectHints::SetLimits(const SAspectLimits& limits) {
    m_limits = limits;
    Apply();
}

SAspectLimits CX11AspectHints::Current() const {
    xcb_connection_t* c = Connection();
    if (c == nullptr || m_pWindow == nullptr || m_hWindow == 0) return {};
    SizeHints hints;
    return ReadHints(c, m_hWindow, hints) ? LimitsOf(hints) : SAspectLimits();
}

void CX11AspectHints::Apply() {
    xcb_connection_t* c = Connection();
    if (c == nullptr || m_pWindow == nullptr) return;
    m_hWindow = static_cast<std::uint32_t>(m_pWindow->winId());
    SizeHints hints;
    ReadHints(c, m_hWindow, hints);  // Qt's fields stay as Qt wrote them
    if (LimitsOf(hints) == m_limits) return;
    if (m_limits == SAspectLimits()) {
        hints[kFlags] &= ~kPAspect;
    } else {
        hints[kFlags] |= kPAspect;
    }
    hints[kMinAspectNum] = static_cast<std::uint32_t>(m_limits.minNum);
    hints[kMinAspectDen] = static_cast<std::uint32_t>(m_limits.minDen);
    hints[kMaxAspectNum] = static_cast<std::uint32_t>(m_limits.maxNum);
    hints[kMaxAspectDen] = static_cast<std::uint32_t>(m_limits.maxDen);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_hWindow, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, kFieldCount, hints.data());
    xcb_flush(c);
}

bool CX11AspectHints::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_hWindow == 0 || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    // Qt has written the hints anew, without the aspect fields: put them back.
    if (property->window == m_hWindow && property->atom == XCB_ATOM_WM_NORMAL_HINTS &&
        property->state == XCB_PROPERTY_NEW_VALUE && !(m_limits == SAspectLimits())) {
        Apply();
    }
    return false;
}

namespace {

// _NET_WM_MOVERESIZE directions.
enum EMoveResize : std::uint32_t {
    kSizeTop = 1,
    kSizeBottom = 5,
    kMove = 8,
    kCancel = 11,
};

// The parts of a frame a border drag can begin on.
enum class EBorder { kNone, kTop, kBottom, kLeft, kRight, kTopCorner, kBottomCorner };

struct SRect {
    int x, y, w, h;
};

// The frame window at the top of `window`'s ancestors (the window itself when not framed).
std::uint32_t TopLevel(xcb_connection_t* c, std::uint32_t window) {
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (tree == nullptr) return 0;
        const std::uint32_t parent = tree->parent;
        const std::uint32_t root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE) return window;
        window = parent;
    }
}

// Asks for the crossings into the windows under `window`, down to `depth` levels, and adds them
// to `pieces`, but for `client` and the windows in it, whose events the toolkit asks for itself
// (the event mask set here would replace the toolkit's).
void SelectEnterBelow(xcb_connection_t* c, std::uint32_t window, std::uint32_t client, int depth,
                      std::vector<std::uint32_t>& pieces) {
    const std::uint32_t mask = XCB_EVENT_MASK_ENTER_WINDOW;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (tree == nullptr) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (children[i] == client) continue;
        xcb_change_window_attributes(c, children[i], XCB_CW_EVENT_MASK, &mask);
        pieces.push_back(children[i]);
        if (depth > 1) SelectEnterBelow(c, children[i], client, depth - 1, pieces);
    }
    std::free(tree);
}

// Where `piece`, a window of the frame, lies in it, and which part of the border it is: a piece in
// a side's column is that side, or a corner when it reaches into the title or the bottom border;
// a piece in the bottom border is that border, or a corner when it keeps to one half; the top
// border's row likewise. The title bar is no part of the border.
EBorder BorderOf(xcb_connection_t* c, std::uint32_t frame, std::uint32_t piece, const QMargins& extents) {
    if (piece == 0 || piece == frame) return EBorder::kNone;
    xcb_get_geometry_reply_t* f = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
    xcb_get_geometry_reply_t* p = xcb_get_geometry_reply(c, xcb_get_geometry(c, piece), nullptr);
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, piece, frame, 0, 0), nullptr);
    EBorder border = EBorder::kNone;
    if (f != nullptr && p != nullptr && at != nullptr) {
        const SRect r{at->dst_x, at->dst_y, p->width, p->height};
        const int width = f->width;
        const int height = f->height;
        const int edge = extents.left();  // the border's thickness
        const bool corner = r.y < extents.top() || r.y + r.h > height - extents.bottom();
        const bool upper = r.y + r.h <= height / 2;
        const bool spans = r.x < width / 2 && r.x + r.w > width / 2;
        if (r.x >= width - extents.right() || r.x + r.w <= extents.left()) {
            const EBorder side = r.x + r.w <= extents.left() ? EBorder::kLeft : EBorder::kRight;
            border = !corner ? side : upper ? EBorder::kTopCorner : EBorder::kBottomCorner;
        } else if (r.y >= height - extents.bottom()) {
            border = spans ? EBorder::kBottom : EBorder::kBottomCorner;
        } else if (r.y + r.h <= edge) {
            border = spans ? EBorder::kTop : EBorder::kTopCorner;
        }
    }
    std::free(f);
    std::free(p);
    std::free(at);
    return border;
}

void SendMoveResize(xcb_connection_t* c, std::uint32_t window, int x, int y, EMoveResize direction) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(c, "_NET_WM_MOVERESIZE");
    message.data.data32[0] = static_cast<std::uint32_t>(x);
    message.data.data32[1] = static_cast<std::uint32_t>(y);
    message.data.data32[2] = direction;
    message.data.data32[3] = 1;  // the left button
    message.data.data32[4] = 1;  // asked by an application
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

}  // namespace

CX11BorderDrags::CX11BorderDrags(QWidget* window) : m_pWindow(window) {
    if (CX11AspectHints::Available()) QCoreApplication::instance()->installNativeEventFilter(this);
}

CX11BorderDrags::~CX11BorderDrags() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void CX11BorderDrags::WatchFrame() {
    xcb_connection_t* c = Connection();
    if (c == nullptr || m_pWindow == nullptr) return;
    const std::uint32_t client = static_cast<std::uint32_t>(m_pWindow->winId());
    const std::uint32_t frame = TopLevel(c, client);
    if (frame == 0 || frame == client || frame == m_hFrame) return;
    m_hFrame = frame;
    m_hPiece = 0;
    m_pieces.clear();
    SelectEnterBelow(c, frame, client, 3, m_pieces);
    xcb_flush(c);
}

CX11BorderDrags::ESteered CX11BorderDrags::SteerDrag() {
    xcb_connection_t* c = Connection();
    if (c == nullptr || m_pWindow == nullptr || m_hFrame == 0) return ESteered::kNone;
    const std::optional<SPointer> pointer = QueryPointer(c);
    if (!pointer) return ESteered::kNone;
    const int x = pointer->x;
    const int y = pointer->y;
    if (!pointer->held) {
        m_bSteered = false;
        return ESteered::kNone;
    }
    if (m_bSteered) return ESteered::kNone;  // the drag it was turned into
    const std::optional<QMargins> extents = X11FrameExtents(m_pWindow);
    if (!extents || extents->isNull()) return ESteered::kNone;
    const std::uint32_t client = static_cast<std::uint32_t>(m_pWindow->winId());
    // The drag it becomes starts where the border was when the pointer came to it, so the border
    // follows the pointer from the first step on.
    const QRect& was = m_frameAtEnter;
    ESteered steered = ESteered::kNone;
    switch (BorderOf(c, m_hFrame, m_hPiece, *extents)) {
        case EBorder::kRight:
            SendMoveResize(c, client, x, y, kCancel);
            steered = ESteered::kKept;
            break;
        case EBorder::kLeft:
            SendMoveResize(c, client, x, y, kCancel);
            SendMoveResize(c, client, was.left() + extents->left() / 2, y, kMove);
            steered = ESteered::kMoved;
            break;
        case EBorder::kTopCorner:
            SendMoveResize(c, client, x, y, kCancel);
            SendMoveResize(c, client, x, was.top() + extents->left() / 2, kSizeTop);
            steered = ESteered::kToEdge;
            break;
        case EBorder::kBottomCorner:
            SendMoveResize(c, client, x, y, kCancel);
            SendMoveResize(c, client, x, was.bottom() - extents->bottom() / 2, kSizeBottom);
            steered = ESteered::kToEdge;
            break;
        default:
            return ESteered::kNone;
    }
    xcb_flush(c);
    m_bSteered = true;
    // A button let go before the window manager took the new drag leaves that drag running
    // without a button to end it: it is called off once the button is seen up.
    QTimer::singleShot(kReleaseCheckMs, m_pWindow, [this] {
        xcb_connection_t* c = Connection();
        if (c == nullptr || m_pWindow == nullptr) return;
        const std::optional<SPointer> pointer = QueryPointer(c);
        if (!pointer || pointer->held) return;
        SendMoveResize(c, static_cast<std::uint32_t>(m_pWindow->winId()), pointer->x, pointer->y, kCancel);
        xcb_flush(c);
    });
    return steered;
}

bool CX11BorderDrags::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_hFrame == 0 || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_ENTER_NOTIFY) return false;
    const auto* enter = static_cast<const xcb_enter_notify_event_t*>(message);
    // Crossings while a button is held (and a window manager's drag runs) say nothing of where
    // the next drag begins.
    if (enter->mode != XCB_NOTIFY_MODE_NORMAL) return false;
    // A drag begins with the pointer coming to the border, then the button going down: a window
    // that appears under a held button (opened by a double-click, say) is no drag's border.
    if ((enter->state & XCB_BUTTON_MASK_1) != 0) {
        m_hPiece = 0;
        return false;
    }
    xcb_connection_t* c = Connection();
    if (m_pWindow == nullptr || c == nullptr || !m_pWindow->isVisible()) return false;
    if (enter->event != m_pWindow->winId() &&
        std::find(m_pieces.begin(), m_pieces.end(), enter->event) == m_pieces.end())
        return false;
    m_hPiece = enter->event;
    m_bSteered = false;
    // Where the frame is as the pointer comes to it: where a drag from here begins.
    xcb_get_geometry_reply_t* frame = xcb_get_geometry_reply(c, xcb_get_geometry(c, m_hFrame), nullptr);
    if (frame != nullptr) {
        m_frameAtEnter = QRect(frame->x, frame->y, frame->width, frame->height);
        std::free(frame);
    }
    return false;
}

#include "platform/x11_size_hints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cstring>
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

#include "app/display_check.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// The display's name as the user set it, with control characters and other bytes outside
// printable ASCII written as \xHH, so that the name cannot reach the terminal raw.
std::string Quoted(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

bool UsesXDisplay(const char* qpaPlatform, const char* waylandDisplay, const char* sessionType) {
    if (IsSet(qpaPlatform)) {
        // "name:options", or a list "first;second" that Qt tries in order.
        const std::string_view platforms(qpaPlatform);
        const std::string_view first = platforms.substr(0, platforms.find(';'));
        return first.substr(0, first.find(':')) == "xcb";
    }
    return !IsSet(waylandDisplay) && !(IsSet(sessionType) && std::string_view(sessionType) == "wayland");
}

std::string CheckDisplay() {
    if (!UsesXDisplay(std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"),
                      std::getenv("XDG_SESSION_TYPE")))
        return {};
    const char* display = std::getenv("DISPLAY");
    if (!IsSet(display)) return "cardquery: cannot open the display: DISPLAY is not set\n";
    // The same connection Qt makes, and dropped again: Qt opens its own.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (!failed) return {};
    return "cardquery: cannot open the display " + Quoted(display) + "\n";
}

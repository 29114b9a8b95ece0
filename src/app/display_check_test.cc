// The check before Qt starts: which platform settings mean an X display, and what is said when
// it cannot be opened (the real program without a display is run by tests/e2e/no_display_test.sh).
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(UsesXDisplay, XcbChosenOrTheDefaultOutsideWayland) {
    struct SCase {
        const char* platform;
        const char* wayland;
        const char* session;
        bool x;
    };
    const SCase cases[] = {
        {nullptr, nullptr, nullptr, true},  // Qt's default platform here is xcb
        {"", nullptr, "x11", true},         // an empty variable counts as unset
        {"xcb", nullptr, nullptr, true},
        {"xcb", "wayland-0", "wayland", true},  // chosen explicitly, even in a Wayland session
        {"xcb:option", nullptr, nullptr, true},
        {"xcb;wayland", nullptr, nullptr, true},
        {"wayland;xcb", nullptr, nullptr, false},  // Qt tries Wayland first
        {"wayland", nullptr, nullptr, false},
        {"offscreen", nullptr, nullptr, false},
        {"xcbx", nullptr, nullptr, false},
        {nullptr, "wayland-0", nullptr, false},  // Qt may choose Wayland
        {nullptr, nullptr, "wayland", false},
        {nullptr, "", "tty", true},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(UsesXDisplay(c.platform, c.wayland, c.session), c.x)
            << (c.platform ? c.platform : "(unset)") << ", " << (c.wayland ? c.wayland : "(unset)") << ", "
            << (c.session ? c.session : "(unset)");
    }
}

// Sets environment variables for one scope and restores them after it.
class CEnvironment {
public:
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~CEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(CheckDisplay, NamesTheDisplayItCannotOpenWithItsBytesEscaped) {
    struct SCase {
        const char* platform;
        const char* display;
        std::string expected;
    };
    const SCase cases[] = {
        {nullptr, ":99999", "cardquery: cannot open the display \":99999\"\n"},
        {"xcb", ":99999", "cardquery: cannot open the display \":99999\"\n"},
        {nullptr, "\x1B[31m:99999\xFF", "cardquery: cannot open the display \"\\x1B[31m:99999\\xFF\"\n"},
        {nullptr, nullptr, "cardquery: cannot open the display: DISPLAY is not set\n"},
        {nullptr, "", "cardquery: cannot open the display: DISPLAY is not set\n"},
        {"offscreen", ":99999", ""},  // no X display needed
        {"offscreen", nullptr, ""},
    };
    for (const SCase& c : cases) {
        CEnvironment environment;
        environment.Set("QT_QPA_PLATFORM", c.platform);
        environment.Set("WAYLAND_DISPLAY", nullptr);
        environment.Set("XDG_SESSION_TYPE", nullptr);
        environment.Set("DISPLAY", c.display);
        EXPECT_EQ(CheckDisplay(), c.expected) << (c.display ? c.display : "(unset)");
    }
}

}  // namespace

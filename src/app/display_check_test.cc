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

// Which display the window takes, from the environment and from which displays open: Qt's own
// choice when it can start, else the session's other display, else one line.
TEST(ChooseDisplay, TakesADisplayThatOpensOrSaysWhyNoneDoes) {
    using W = EWaylandState;
    struct SCase {
        const char* platform;
        const char* display;
        const char* wayland;
        const char* session;
        bool xOpens;
        W waylandState;
        std::string chosen;   // handed to Qt; empty: Qt's own choice
        std::string problem;  // empty: the window starts
    };
    const std::string noDisplay = "cannot open the display: DISPLAY is not set";
    const std::string noWayland9 = "cannot open the Wayland display \"wayland-9\"";
    const std::string noWayland0 = "cannot open the Wayland display \"wayland-0\"";
    const std::string noPlugin = "Qt's Wayland platform plugin is not installed";
    const auto line = [](std::string a, std::string b = {}) {
        return "cardquery: " + a + (b.empty() ? "" : "; " + b) + "\n";
    };
    const SCase cases[] = {
        // No Wayland session: the X display, as Qt chooses it.
        {nullptr, ":0", nullptr, nullptr, true, W::kNoAnswer, "", ""},
        {nullptr, ":9", nullptr, "x11", false, W::kOpens, "", line("cannot open the display \":9\"")},
        {nullptr, nullptr, nullptr, nullptr, false, W::kOpens, "", line(noDisplay)},
        {"", "", "", "tty", false, W::kOpens, "", line(noDisplay)},  // empty variables count as unset
        // A Wayland session (either variable): Qt takes Wayland; X when Wayland cannot start.
        {nullptr, ":0", "wayland-9", nullptr, true, W::kNoAnswer, "xcb", ""},
        {nullptr, nullptr, "wayland-9", nullptr, false, W::kOpens, "", ""},
        {nullptr, nullptr, "wayland-9", nullptr, false, W::kNoAnswer, "", line(noWayland9, noDisplay)},
        {nullptr, nullptr, "wayland-9", nullptr, false, W::kNoPlugin, "", line(noPlugin, noDisplay)},
        {nullptr, ":0", "wayland-9", "wayland", true, W::kOpens, "", ""},
        {nullptr, ":0", "wayland-9", "wayland", true, W::kNoPlugin, "xcb", ""},
        {nullptr, ":0", nullptr, "wayland", true, W::kNoAnswer, "xcb", ""},
        {nullptr, nullptr, nullptr, "wayland", false, W::kNoAnswer, "", line(noWayland0, noDisplay)},
        {nullptr, ":9", "wayland-9", "wayland", false, W::kNoAnswer, "",
         line(noWayland9, "cannot open the display \":9\"")},
        // Chosen by the user: Qt tries the list in order, and nothing else.
        {"xcb", ":0", nullptr, "wayland", true, W::kNoAnswer, "", ""},
        {"xcb", nullptr, "wayland-9", "wayland", false, W::kOpens, "", line(noDisplay)},
        {"xcb:option", ":9", nullptr, nullptr, false, W::kOpens, "", line("cannot open the display \":9\"")},
        {"wayland", ":0", "wayland-9", nullptr, true, W::kNoAnswer, "", line(noWayland9)},
        {"wayland-egl", nullptr, "wayland-9", nullptr, false, W::kOpens, "", ""},
        {"wayland;xcb", ":0", "wayland-9", nullptr, true, W::kNoAnswer, "", ""},
        {"wayland;xcb", nullptr, "wayland-9", nullptr, false, W::kNoAnswer, "", line(noWayland9, noDisplay)},
        {"xcb;offscreen", nullptr, nullptr, nullptr, false, W::kNoAnswer, "", ""},
        {"offscreen", nullptr, nullptr, nullptr, false, W::kNoAnswer, "", ""},
        {";", ":0", nullptr, nullptr, true, W::kOpens, "", line("QT_QPA_PLATFORM names no platform")},
    };
    for (const SCase& c : cases) {
        const auto text = [](const char* v) { return v ? std::string(v) : std::string("(unset)"); };
        SCOPED_TRACE(text(c.platform) + ", " + text(c.display) + ", " + text(c.wayland) + ", " +
                     text(c.session));
        SDisplayProbes probes;
        probes.xOpens = [&](const char* display) {
            EXPECT_STREQ(display, c.display);
            return c.xOpens;
        };
        probes.waylandOpens = [&](const char* wayland) {
            EXPECT_EQ(text(wayland), text(c.wayland));
            return c.waylandState;
        };
        const SDisplayChoice choice = ChooseDisplay({c.platform, c.display, c.wayland, c.session}, probes);
        EXPECT_EQ(choice.platform, c.chosen);
        EXPECT_EQ(choice.problem, c.problem);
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
        {nullptr, "\xE6\x98\xBE:99999", "cardquery: cannot open the display \"\xE6\x98\xBE:99999\"\n"},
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

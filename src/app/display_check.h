// Whether the window can reach a display, asked before Qt starts: Qt ends a program whose
// display it cannot open with an abort, after a message meant for developers.
#pragma once

#include <functional>
#include <string>

// What the environment says about the displays; null stands for a variable that is not set.
struct SDisplayEnvironment {
    const char* qpaPlatform = nullptr;     // QT_QPA_PLATFORM
    const char* display = nullptr;         // DISPLAY
    const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
    const char* sessionType = nullptr;     // XDG_SESSION_TYPE
};

enum class EWaylandState {
    kOpens,     // the compositor answers and Qt has its Wayland platform plugin
    kNoAnswer,  // no compositor answers at the display's socket
    kNoPlugin,  // one answers, but Qt cannot speak to it
};

// Whether a display can be opened, tried for real by CheckDisplay and stood in for by tests.
struct SDisplayProbes {
    std::function<bool(const char* display)> xOpens;  // a set DISPLAY
    std::function<EWaylandState(const char* waylandDisplay)> waylandOpens;
};

struct SDisplayChoice {
    // Non-empty: the platform to hand Qt (QT_QPA_PLATFORM) in place of the one Qt would choose,
    // which cannot start.
    std::string platform;
    // Non-empty: no platform can start; the one line (with its line end) to print on stderr
    // before ending with status 1.
    std::string problem;
};

// Qt tries the platforms QT_QPA_PLATFORM lists, in order; without it the X display, or Wayland
// and then X where WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is wayland. When Wayland cannot
// start there, X is chosen outright (Qt would first complain that it cannot start Wayland). X and
// Wayland are the displays tried; any other platform is taken to start.
SDisplayChoice ChooseDisplay(const SDisplayEnvironment& environment, const SDisplayProbes& probes);

// ChooseDisplay on this process's environment and its real displays; a chosen platform is put
// into QT_QPA_PLATFORM. Returns the problem line, empty when the window can go on.
std::string CheckDisplay();

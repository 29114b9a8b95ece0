/*
 * Finds out whether a display can be opened, and gives either a platform to force on Qt or a line
 * saying why none will do. CheckDisplay gathers the environment and the real probes; ChooseDisplay
 * makes the decision and reaches the displays only through those probes. Each display's check
 * yields a reason, where an empty one means it opens, and Problem joins the reasons. CheckDisplay
 * may set QT_QPA_PLATFORM, so it has to run before the Qt application is created.
 */
#include "app/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/command_line.h"

namespace {

// An empty variable counts as unset, so DISPLAY="" gives the same message as no DISPLAY.
bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// libwayland's default when WAYLAND_DISPLAY is not set.
constexpr const char* kDefaultWaylandDisplay = "wayland-0";

// Why the X display cannot be used, or empty when it can.
std::string XProblem(const SDisplayEnvironment& environment, const SDisplayProbes& probes) {
    if (!IsSet(environment.display)) return "cannot open the display: DISPLAY is not set";
    if (probes.xOpens(environment.display)) return {};
    return "cannot open the display " + Quoted(environment.display);
}

// The probe gets the variable as it stands, null included; the default name is filled in only for
// the message.
std::string WaylandProblem(const SDisplayEnvironment& environment, const SDisplayProbes& probes) {
    switch (probes.waylandOpens(environment.waylandDisplay)) {
        case EWaylandState::kOpens:
            return {};
        case EWaylandState::kNoAnswer:
            return "cannot open the Wayland display " + Quoted(IsSet(environment.waylandDisplay)
                                                                   ? environment.waylandDisplay
                                                                   : kDefaultWaylandDisplay);
        case EWaylandState::kNoPlugin:
            return "Qt's Wayland platform plugin is not installed";
    }
    return {};
}

// Two reasons "a" and "b" become "cardquery: a; b" and a line end. The platform stays empty, so
// CheckDisplay leaves the environment alone.
SDisplayChoice Problem(const std::vector<std::string>& reasons) {
    std::string line = "cardquery: ";
    for (std::size_t i = 0; i < reasons.size(); ++i) line += (i > 0 ? "; " : "") + reasons[i];
    return SDisplayChoice{{}, line + "\n"};
}

// Whether Qt has a Wayland platform plugin where it looks for platform plugins.
bool WaylandPluginInstalled() {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); IsSet(path))
        folders.emplace_back(path);
    // These entries are plugin roots, with the platform plugins in a platforms folder below; the
    // variable above names such a folder directly.
    if (const char* paths = std::getenv("QT_PLUGIN_PATH"); IsSet(paths)) {
        std::string_view rest(paths);
        while (!rest.empty()) {
            const std::string_view folder = rest.substr(0, rest.find(':'));
            if (!folder.empty()) folders.push_back(std::string(folder) + "/platforms");
            // Drops the entry and its colon. The last entry has no colon, and without the min the
            // prefix would run one past the end.
            rest.remove_prefix(std::min(rest.size(), folder.size() + 1));
        }
    }
    folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
    for (const std::string& folder : folders) {
        // A folder that is missing or cannot be read sets the error and is passed over, without an
        // exception.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename().string().starts_with("libqwayland")) return true;
        }
    }
    return false;
}

// Connects to the compositor's socket as libwayland does, and hangs up again.
bool CompositorAnswers(const char* waylandDisplay) {
    if (IsSet(std::getenv("WAYLAND_SOCKET"))) return true;  // a connection handed down
    const std::string name = IsSet(waylandDisplay) ? waylandDisplay : kDefaultWaylandDisplay;
    std::string path = name;
    // An absolute name is the socket's path itself; "wayland-0" with the runtime folder
    // /run/user/1000 becomes /run/user/1000/wayland-0.
    if (name[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!IsSet(runtime)) return false;
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing zero must both fit into sun_path, or the copy below would overrun
    // it; a longer path counts as no answer.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

}  // namespace

SDisplayChoice ChooseDisplay(const SDisplayEnvironment& environment, const SDisplayProbes& probes) {
    if (IsSet(environment.qpaPlatform)) {
        // "name:options", or a list "first;second" that Qt tries in order.
        std::vector<std::string> reasons;
        std::string_view rest(environment.qpaPlatform);
        while (!rest.empty()) {
            const std::string_view entry = rest.substr(0, rest.find(';'));
            rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
            const std::string_view name = entry.substr(0, entry.find(':'));
            // Skips empty entries, so ";" ends the loop with no reasons and gets its own message
            // below.
            if (name.empty()) continue;
            std::string reason;
            if (name == "xcb") {
                reason = XProblem(environment, probes);
            } else if (name.starts_with("wayland")) {
                reason = WaylandProblem(environment, probes);
            }
            // The first entry without a reason settles it and Qt keeps the whole list:
            // "wayland;xcb" passes when only X opens. Names other than these two kinds, such as
            // offscreen, get no reason and pass too.
            if (reason.empty()) return {};
            reasons.push_back(reason);
        }
        if (reasons.empty()) reasons.push_back("QT_QPA_PLATFORM names no platform");
        return Problem(reasons);
    }
    // Qt tries Wayland first, then X, wherever a Wayland session shows.
    const bool waylandSession =
        IsSet(environment.waylandDisplay) ||
        (IsSet(environment.sessionType) && std::string_view(environment.sessionType) == "wayland");
    const std::string xProblem = XProblem(environment, probes);
    if (!waylandSession) return xProblem.empty() ? SDisplayChoice{} : Problem({xProblem});
    const std::string waylandProblem = WaylandProblem(environment, probes);
    if (waylandProblem.empty()) return {};
    // The one case that names a platform: a Wayland session where only X opens.
    if (xProblem.empty()) return {"xcb", {}};
    return Problem({waylandProblem, xProblem});
}

std::string CheckDisplay() {
    SDisplayEnvironment environment;
    environment.qpaPlatform = std::getenv("QT_QPA_PLATFORM");
    environment.display = std::getenv("DISPLAY");
    environment.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    environment.sessionType = std::getenv("XDG_SESSION_TYPE");
    SDisplayProbes probes;
    probes.xOpens = [](const char* display) {
        // The same connection Qt makes, and dropped again: Qt opens its own.
        xcb_connection_t* connection = xcb_connect(display, nullptr);
        // xcb_connect returns a connection object even on failure, so the error has to be asked
        // for, and the object released either way.
        const bool opens = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        return opens;
    };
    probes.waylandOpens = [](const char* waylandDisplay) {
        // The compositor is tried first, so a missing plugin is reported only when one answers.
        if (!CompositorAnswers(waylandDisplay)) return EWaylandState::kNoAnswer;
        return WaylandPluginInstalled() ? EWaylandState::kOpens : EWaylandState::kNoPlugin;
    };
    const SDisplayChoice choice = ChooseDisplay(environment, probes);
    // A platform is chosen only when QT_QPA_PLATFORM was unset or empty, so overwriting replaces
    // no choice of the user's.
    if (!choice.platform.empty()) setenv("QT_QPA_PLATFORM", choice.platform.c_str(), 1);
    return choice.problem;
}

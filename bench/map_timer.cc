// Starts a program on the X display in $DISPLAY and prints the milliseconds from its start until
// it maps its first top-level window, then ends it. One measurement per run; bench/startup.sh
// alternates the programs it compares and takes the medians.
//
//   map_timer PROGRAM [ARGS...]
//
// The display must have no window manager: a top-level window is then mapped straight onto the
// root window, whose MapNotify this program watches. Exit status 1 when the program ends or
// 30 s pass without a window mapped.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(30);

struct SXcbFree {
    void operator()(void* p) const { std::free(p); }
};

void EndChild(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_timer PROGRAM [ARGS...]\n");
        return 2;
    }
    // A display busy closing the previous run's connection now and then refuses one: try again.
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    for (int attempt = 0; attempt < 20 && xcb_connection_has_error(conn); ++attempt) {
        xcb_disconnect(conn);
        usleep(50'000);
        conn = xcb_connect(nullptr, nullptr);
    }
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "map_timer: cannot open the display (xcb error %d)\n",
                     xcb_connection_has_error(conn));
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so that the server has taken the mask before the program starts.
    if (std::unique_ptr<xcb_generic_error_t, SXcbFree> error{xcb_request_check(
            conn, xcb_change_window_attributes_checked(conn, root, XCB_CW_EVENT_MASK, &mask))}) {
        std::fprintf(stderr, "map_timer: cannot watch the root window\n");
        return 1;
    }

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "map_timer: cannot start %s\n", argv[1]);
        return 1;
    }
    const int fd = xcb_get_file_descriptor(conn);
    while (Clock::now() - start < kTimeout) {
        while (std::unique_ptr<xcb_generic_event_t, SXcbFree> event{xcb_poll_for_event(conn)}) {
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            if (map->override_redirect) continue;  // a menu or tooltip, not the program's window
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            EndChild(pid);
            std::printf("%.2f\n", ms);
            xcb_disconnect(conn);
            return 0;
        }
        if (xcb_connection_has_error(conn)) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "map_timer: %s ended without mapping a window\n", argv[1]);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5);
    }
    std::fprintf(stderr, "map_timer: no window of %s was mapped\n", argv[1]);
    EndChild(pid);
    return 1;
}

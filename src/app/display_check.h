// Whether the window can reach its display, asked before Qt starts: Qt ends a program whose
// display it cannot open with an abort, after a message meant for developers.
#pragma once

#include <string>

// Whether Qt will put the windows on an X display: QT_QPA_PLATFORM names xcb first, or is not set
// and there is no Wayland session (there Qt may choose Wayland, and checks that itself). Null
// stands for a variable that is not set.
bool UsesXDisplay(const char* qpaPlatform, const char* waylandDisplay, const char* sessionType);

// Empty when the window can go on; else the one line (with its line end) to print on stderr
// before ending with status 1. Reads the environment and tries the X display when Qt will use it.
std::string CheckDisplay();

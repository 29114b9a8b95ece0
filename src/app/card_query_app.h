// The application: opens the card database (asking for it when the default path fails), runs
// the query window and ends when it closes.
#pragma once

#include <string>

#include "core/pending_load.h"
#include "platform/platform.h"
#include "res/resources.h"

class CCardQueryApp {
public:
    CCardQueryApp() = default;
    ~CCardQueryApp() {
        m_load.Wait();  // its thread reads from the file
        m_file.Close();
    }

    // Opens the database at m_databasePath, when it opens, and starts loading its cards while
    // the platform starts up. Before the platform: the open dialog needs it, this does not.
    void StartLoading();
    // Always false: the program ends when it returns.
    bool InitInstance();

    // Relative to the working directory; the command line may name another.
    std::string m_databasePath{res::kDefaultDatabase};
    CStdioFile m_file;
    CPendingLoad m_load;  // of m_file into g_cards, taken by the window
};

// The application: opens the card database (asking for it when the default path fails), runs
// the query window and ends when it closes.
#pragma once

#include <string>

#include "platform/platform.h"
#include "res/resources.h"

class CCardQueryApp {
public:
    CCardQueryApp() = default;
    ~CCardQueryApp() { m_file.Close(); }

    // Always false: the program ends when it returns.
    bool InitInstance();

    // Relative to the working directory; the command line may name another.
    std::string m_databasePath{res::kDefaultDatabase};
    CStdioFile m_file;
};

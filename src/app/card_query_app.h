// The application: opens the card database (asking for it when the default path fails), runs
// the query window and ends when it closes.
#pragma once

#include "platform/platform.h"

class CCardQueryApp {
public:
    CCardQueryApp() = default;
    ~CCardQueryApp() { m_file.Close(); }

    // Always false: the program ends when it returns.
    bool InitInstance();

    CStdioFile m_file;
};

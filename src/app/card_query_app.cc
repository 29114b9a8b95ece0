#include "app/card_query_app.h"

#include <filesystem>
#include <system_error>

#include "app/command_line.h"
#include "core/card_loader.h"
#include "platform/memory_status.h"
#include "res/resources.h"
#include "window/card_query_dlg.h"

void CCardQueryApp::StartLoading() {
    // Under an address-space limit the room the window checks for is what is left unmapped, and a
    // thread's stack would take 8 MiB of it: there the window loads the cards itself, as it does
    // when no thread can be had.
    if (AddressSpaceLimit()) return;
    if (m_file.Open(m_databasePath)) m_load.Start(g_cards, m_file.Handle());
}

bool CCardQueryApp::InitInstance() {
    if (!m_file.IsOpen() && !m_file.Open(m_databasePath)) {
        AfxMessageBox(QString::fromUtf8(res::kOpenDatabaseMessage.data(),
                                        static_cast<qsizetype>(res::kOpenDatabaseMessage.size())));
        // The dialog's answer is not looked at: only the path it leaves behind counts.
        const QString path = RunOpenDatabaseDialog();
        if (path.isEmpty()) return false;
        if (!m_file.Open(path.toStdString())) return false;
        // As for a database named on the command line: the pictures are under its game folder.
        // One that cannot be entered leaves them unfound, as any missing picture.
        std::error_code ignored;
        std::filesystem::current_path(LocateDatabase(path.toStdString()).gameFolder, ignored);
    }
    CCardQueryDlg dlg;
    dlg.m_pFile = &m_file;
    dlg.m_pPendingLoad = &m_load;
    dlg.DoModal();
    return false;
}

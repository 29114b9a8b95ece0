#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/card_query_app.h"
#include "app/command_line.h"
#include "app/display_check.h"
#include "platform/memory_status.h"

// The application object exists before the platform starts; it opens no window until then.
static CCardQueryApp theApp;

int main(int argc, char** argv) {
    FitMallocToAddressSpaceLimit();  // before any thread starts
    const SCommandLine command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (command.exitCode >= 0) {
        std::fputs(command.message.c_str(), command.exitCode == 0 ? stdout : stderr);
        return command.exitCode;
    }
    if (const std::string problem = CheckDisplay(); !problem.empty()) {
        std::fputs(problem.c_str(), stderr);
        return 1;
    }
    if (const std::string problem = AddressSpaceProblem(AddressSpaceLimit()); !problem.empty()) {
        std::fputs(problem.c_str(), stderr);
        return 1;
    }
    if (!command.gameFolder.empty() && chdir(command.gameFolder.c_str()) != 0) {
        std::fprintf(stderr, "cardquery: %s: %s\n", Quoted(command.gameFolder).c_str(), std::strerror(errno));
        return 2;
    }
    if (!command.database.empty()) theApp.m_databasePath = command.database;
    theApp.StartLoading();  // the cards load while Qt starts
    // Qt sees the program name only: its own options are not ours to take from the command line.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    InstallPlatformTranslation();
    theApp.InitInstance();
    return 0;
}

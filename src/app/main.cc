#include <QApplication>

#include "app/card_query_app.h"
#include "core/card_record.h"
#include "platform/platform.h"

// The application object exists before the platform starts; it opens no window until then.
static CCardQueryApp theApp;

int main(int argc, char** argv) {
    RestartWithHugePageMalloc(argv);
    QApplication app(argc, argv);
    InstallPlatformTranslation();
    theApp.InitInstance();
    return 0;
}

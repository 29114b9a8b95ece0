#include <QApplication>

#include "app/card_query_app.h"
#include "core/card_record.h"

// The application object exists before the platform starts; it opens no window until then.
static CCardQueryApp theApp;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    theApp.InitInstance();
    return 0;
}

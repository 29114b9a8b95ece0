/*
 * Runs a dialog in a nested event loop while one event filter on the application withholds input
 * from the owner's window. RunModalOver records the owner and dialog as a pair, shows the dialog,
 * waits for it to finish and removes the pair; the filter checks widget events against those
 * pairs. Nested runs share the one list, so a new run adds its block to those already there. The
 * application object must exist first.
 */
#include "platform/modal_run.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace {

// Keeps the input of blocked windows from their widgets, for every modal run at once.
class CModalBlocker : public QObject {
public:
    using QObject::QObject;

    static CModalBlocker& Instance() {
        // The application owns the filter and deletes it; the QPointer then turns null, so a later
        // application object gets a new filter.
        static QPointer<CModalBlocker> instance;
        if (instance == nullptr) {
            instance = new CModalBlocker(qApp);
            qApp->installEventFilter(instance);
        }
        return *instance;
    }

    void Push(QWidget* owner, QDialog* dialog) { m_blocks.push_back({owner, dialog}); }
    void Pop(QDialog* dialog) {
        // Does nothing for a run without an owner, which pushed no pair; pairs whose dialog was
        // destroyed go too.
        std::erase_if(m_blocks,
                      [dialog](const SBlock& b) { return b.dialog == dialog || b.dialog == nullptr; });
    }

    // The innermost dialog that blocks `window`, or null.
    QDialog* BlockerOf(const QWidget* window) const {
        // Newest first: with pairs (A, d1) and (A, d2), A is blocked by d2, and by d1 again once
        // d2 is popped.
        for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
            if (it->owner == window && it->dialog != nullptr) return it->dialog;
        }
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_blocks.empty() || !watched->isWidgetType()) return false;
        QDialog* dialog = BlockerOf(static_cast<QWidget*>(watched)->window());
        if (dialog == nullptr) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::NonClientAreaMouseButtonPress:
                BringForward(dialog);
                return true;
            case QEvent::WindowActivate:
                // The window manager activated the blocked window (a click on it): the dialog
                // takes the activation back, as a disabled owner hands it to its modal dialog.
                if (watched == static_cast<QWidget*>(watched)->window()) BringForwardSoon(dialog);
                return false;
            case QEvent::Close:
                // A close event starts out accepted, so swallowing it alone would still let the
                // window close.
                event->ignore();
                return true;
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::Enter:
            case QEvent::HoverEnter:
            case QEvent::HoverMove:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
            case QEvent::NonClientAreaMouseMove:
                return true;
            // Painting, resizing and the like pass, so the blocked window keeps drawing itself.
            default:
                return false;
        }
    }

private:
    static void BringForward(QDialog* dialog) {
        dialog->raise();
        dialog->activateWindow();
    }
    static void BringForwardSoon(QDialog* dialog) {
        // Waits until the current activation has been handled; with the dialog as context, the
        // call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [dialog] {
            if (dialog->isVisible()) BringForward(dialog);
        });
    }

    struct SBlock {
        QPointer<QWidget> owner;
        QPointer<QDialog> dialog;
    };
    std::vector<SBlock> m_blocks;
};

}  // namespace

int RunModalOver(QDialog& dialog, QWidget* owner) {
    QPointer<QWidget> ownerWindow = owner != nullptr ? owner->window() : nullptr;
    if (ownerWindow != nullptr) {
        // Owned: it stays above the owner, and the owner's own modal run does not block it.
        dialog.winId();
        // winId() creates the native window, without which windowHandle() may be null.
        ownerWindow->winId();
        dialog.windowHandle()->setTransientParent(ownerWindow->windowHandle());
    }
    CModalBlocker& blocker = CModalBlocker::Instance();
    if (ownerWindow != nullptr) blocker.Push(ownerWindow, &dialog);
    dialog.setResult(0);
    QEventLoop loop;
    const QMetaObject::Connection ended =
        QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    // If showing the dialog already ended it, quit() came before the loop ran and had no effect,
    // so exec() would never return.
    if (dialog.isVisible()) loop.exec(QEventLoop::DialogExec);
    QObject::disconnect(ended);
    blocker.Pop(&dialog);
    // The owner may have been destroyed during the loop, which the QPointer reveals.
    if (ownerWindow != nullptr) ownerWindow->activateWindow();
    return dialog.result();
}

bool IsBlockedByModal(const QWidget* window) {
    return window != nullptr && CModalBlocker::Instance().BlockerOf(window->window()) != nullptr;
}

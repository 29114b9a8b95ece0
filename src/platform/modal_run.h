// Modal runs as the dialogs expect them: the owner window, and only it, is blocked until the
// dialog ends. It takes no input, its close box does nothing and activating it brings the dialog
// forward, yet it keeps its look: nothing in it is disabled or drawn greyed. The program's other
// windows stay usable. Qt's own modality cannot do this: a window-modal dialog also blocks the
// owner's other transient windows, and an application-modal one every window.
#pragma once

#include <QDialog>

// Shows `dialog` owned by `owner`'s window and runs it until it ends; returns its result.
int RunModalOver(QDialog& dialog, QWidget* owner);

// Whether a dialog run by RunModalOver blocks `window` now.
bool IsBlockedByModal(const QWidget* window);

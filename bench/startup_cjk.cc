// How to read: the second reference of the start-up benchmark (bench/startup.sh). It shows what
// the query window shows at start-up, with none of its logic: the same caption, icon, size and
// font (the dialog font, installed families only, as the window picks it), the same controls at
// the same places with their texts, the combo boxes with their entries, the release notes in the
// information box and the list's seven column headings, all read from the program's resources
// and vocabulary. No database, no picture, no search, no drop-down fitting. The window's time
// to be mapped over this one's is what its logic costs beyond drawing its text.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include "core/card_model.h"
#include "core/card_text.h"
#include "platform/platform.h"
#include "res/resources.h"

namespace {

using res::Text;

constexpr int kComboFieldHeight = 20;  // pixels; the query window's closed combo boxes

// The entries each of the window's combo boxes holds at start-up; the value list stays empty.
QStringList ComboEntries(int id) {
    const SVocabulary& vocab = Vocabulary();
    QStringList entries;
    if (id == res::IDC_KIND) {
        entries << Text(vocab.allKinds.utf8);
        for (const SVocabText& kind : vocab.kinds) entries << Text(kind.utf8);
    } else if (id == res::IDC_FIELD) {
        for (const SVocabText& label : vocab.criterionLabels) entries << Text(label.utf8);
    } else if (id == res::IDC_PACK) {
        entries << Text(vocab.allPacks.utf8);
        for (const SVocabText& pack : vocab.packs) entries << Text(pack.utf8);
    }
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(Text(res::kQueryCaption));
    dialog.setWindowIcon(ProgramIcon());
    dialog.setFont(DialogFont());
    dialog.setFixedSize(DluToPixels(res::kQueryWidth), DluToPixels(res::kQueryHeight));
    for (const res::SControl& c : res::kQueryControls) {
        const QRect r = DluRect(c.x, c.y, c.width, c.height);
        QWidget* w = nullptr;
        switch (c.kind) {
            case res::EKind::Button:
                w = new QPushButton(Text(c.text), &dialog);
                break;
            case res::EKind::List: {
                auto* tree = new QTreeWidget(&dialog);
                tree->setRootIsDecorated(false);
                QStringList headings;
                for (const SColumnInfo& column : kColumnTable)
                    headings << Text(kFieldTable[column.field].label);
                tree->setHeaderLabels(headings);
                for (int i = 0; i < kColumnCount; ++i) tree->setColumnWidth(i, kColumnTable[i].width);
                w = tree;
                break;
            }
            case res::EKind::Group:
                w = new QGroupBox(Text(c.text), &dialog);
                break;
            case res::EKind::Static: {  // the picture frame, empty, at the size the window gives it
                auto* frame = new QFrame(&dialog);
                frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                frame->setLineWidth(2);
                frame->setGeometry(r.x(), r.y(), res::kPictureFrameWidth, res::kPictureFrameHeight);
                continue;
            }
            case res::EKind::MultiLineEdit: {
                auto* edit = new QPlainTextEdit(&dialog);
                edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                edit->setPlainText(
                    Text(res::kReleaseNotes).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
                w = edit;
                break;
            }
            case res::EKind::Edit:
                w = new QLineEdit(&dialog);
                break;
            case res::EKind::Check:
                w = new QCheckBox(Text(c.text), &dialog);
                w->setEnabled(false);
                break;
            case res::EKind::Combo: {
                auto* combo = new QComboBox(&dialog);
                combo->setEditable(true);
                combo->addItems(ComboEntries(c.id));
                if (c.id == res::IDC_VALUE_LIST) combo->hide();
                // The layout's height is that of the open list; the closed box is one line, as
                // high as the window makes it (not sizeHint(), which measures every entry).
                combo->setGeometry(r.x(), r.y(), r.width(), kComboFieldHeight);
                continue;
            }
            case res::EKind::EtchedFrame: {
                auto* frame = new QFrame(&dialog);
                frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
                w = frame;
                break;
            }
            case res::EKind::Label:
                w = new QLabel(Text(c.text), &dialog);
                break;
        }
        w->setGeometry(r);
    }
    dialog.show();
    return app.exec();
}

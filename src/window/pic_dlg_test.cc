// The picture viewer: its size rule, its opening size, and a picture that is read again when
// the file changes.
#include "window/pic_dlg.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "support/gui_fixture.h"
#include "support/pic_dlg_probe.h"

namespace {

TEST(PicDlgSizeRule, WidthFollowsHeight) {
    const std::pair<int, int> cases[] = {{198, 137}, {380, 264}, {100, 69}, {190, 132}, {0, 0}, {1, 0}};
    for (const auto& [height, width] : cases) EXPECT_EQ(PicDlgWidthForHeight(height), width) << height;
}

// A picture whose left half is `left` and right half `right`.
void WriteHalves(const char* path, QColor left, QColor right) {
    QImage image(264, 380, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 132, 380, left);
    painter.fillRect(132, 0, 132, 380, right);
    painter.end();
    image.save(QString::fromUtf8(path), "JPG");
}

bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

class PicDlgTest : public testing::Test {
protected:
    void SetUp() override {
        WriteHalves("image/5.jpg", Qt::red, Qt::blue);
        m_owner.resize(300, 300);
        m_owner.show();
        m_dlg.Create(&m_owner);
        m_dlg.m_strPath = "image/5.jpg";
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
        QTest::qWait(20);
    }
    QColor At(int x, int y) { return m_dlg.grab().toImage().pixelColor(x, y); }

    CCardFolder m_folder;
    QWidget m_owner;
    CPicDlg m_dlg;
};

TEST_F(PicDlgTest, OpensAtTheFrameSizeWithThePictureStretched) {
    EXPECT_EQ(m_dlg.frameGeometry().size(), QSize(res::kPictureFrameWidth, res::kPictureFrameHeight));
    EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("查看图片(可拖拉缩放)"));
    EXPECT_FALSE(m_dlg.windowIcon().isNull());
    EXPECT_TRUE(Near(At(10, 100), Qt::red));
    EXPECT_TRUE(Near(At(m_dlg.width() - 10, 100), Qt::blue));
}

TEST_F(PicDlgTest, WidthFollowsTheHeightAfterADrag) {
    const int frameHeight = m_dlg.frameGeometry().height() - m_dlg.height();
    m_dlg.resize(m_dlg.width(), 380 - frameHeight);  // the outer height becomes 380
    QTest::qWait(CPicDlg::kSizingSettleMs + 100);
    EXPECT_EQ(m_dlg.frameGeometry().height(), 380);
    EXPECT_EQ(m_dlg.frameGeometry().width(), 264);
    EXPECT_TRUE(Near(At(m_dlg.width() - 10, 300), Qt::blue)) << "the picture is stretched to the new size";

    m_dlg.resize(300, m_dlg.height());  // dragging the right edge only sets the width back
    QTest::qWait(CPicDlg::kSizingSettleMs + 100);
    EXPECT_EQ(m_dlg.frameGeometry().width(), 264);
}

TEST_F(PicDlgTest, ADeletedOrReplacedFileShowsAtTheNextPaint) {
    WriteHalves("image/5.jpg", Qt::green, Qt::green);
    m_dlg.update();
    QTest::qWait(20);
    EXPECT_TRUE(Near(At(10, 100), Qt::green));

    QFile::remove(QStringLiteral("image/5.jpg"));
    m_dlg.update();
    QTest::qWait(20);
    EXPECT_FALSE(Near(At(10, 100), Qt::green));
    EXPECT_FALSE(CPicDlgProbe(m_dlg).m_picture.HasPicture());
}

// What the user sees of the viewer: the window system's copy, which Qt fills from its backing
// store (a covered and uncovered window is shown from there without a paint).
QColor OnScreen(QWidget& window, int x, int y) {
    return window.screen()->grabWindow(window.winId()).toImage().pixelColor(x, y);
}

// Taking the file's permissions away must make it unreadable even to root: a test run as root
// looks as nobody, and becomes root again only to change the files.
class CActAsNobody {
public:
    CActAsNobody() {
        if (getuid() == 0) {
            m_bSwitched = seteuid(65534) == 0;
        }
    }
    ~CActAsNobody() {
        if (m_bSwitched) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    CActAsNobody(const CActAsNobody&) = delete;
    CActAsNobody& operator=(const CActAsNobody&) = delete;
    bool Ready() const { return m_bSwitched || getuid() != 0; }
    void AsOwner(const std::function<void()>& change) const {
        if (m_bSwitched) {
            EXPECT_EQ(seteuid(0), 0);
        }
        change();
        if (m_bSwitched) {
            EXPECT_EQ(seteuid(65534), 0);
        }
    }

private:
    bool m_bSwitched = false;
};

// A file deleted, replaced or made unreadable while the viewer is open: the viewer shows the new
// state by itself, and uncovering it shows the new state too, never the old picture.
TEST_F(PicDlgTest, ShowsTheFilesCurrentStateWhenItChangesAndWhenUncovered) {
    // Nobody must be able to reach the folder and read the picture.
    ASSERT_EQ(chmod(m_folder.Path().toUtf8().constData(), 0755), 0);
    ASSERT_EQ(chmod("image", 0755), 0);
    struct SCase {
        const char* what;
        std::function<void()> change;
        QColor now;  // invalid: nothing shown
    };
    const SCase cases[] = {
        {"replaced",
         [] {
             WriteHalves("image/new.jpg", Qt::green, Qt::green);
             chmod("image/new.jpg", 0644);
             rename("image/new.jpg", "image/5.jpg");
         },
         Qt::green},
        {"its folder replaced",
         [] {
             rename("image", "image.old");
             mkdir("image", 0755);
             chmod("image", 0755);
             WriteHalves("image/5.jpg", Qt::green, Qt::green);
             chmod("image/5.jpg", 0644);
         },
         Qt::green},
        // In the new folder: the file is watched there too.
        {"rewritten", [] { WriteHalves("image/5.jpg", Qt::yellow, Qt::yellow); }, Qt::yellow},
        {"deleted", [] { QFile::remove(QStringLiteral("image/5.jpg")); }, QColor()},
        {"unreadable", [] { chmod("image/5.jpg", 0); }, QColor()},
    };
    for (const SCase& c : cases) {
        WriteHalves("image/5.jpg", Qt::red, Qt::blue);
        ASSERT_EQ(chmod("image/5.jpg", 0644), 0);
        CActAsNobody nobody;
        ASSERT_TRUE(nobody.Ready());
        m_dlg.update();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Near(OnScreen(m_dlg, 10, 100), Qt::red); })) << c.what;
        QTest::qWait(100);  // painting is over

        nobody.AsOwner(c.change);
        // By itself: nothing asks the viewer to paint.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Near(OnScreen(m_dlg, 10, 100), Qt::red); }, 3000))
            << c.what << ": the viewer still shows the old picture";
        // Covered and uncovered: the window system asks for the region again.
        QExposeEvent uncovered{QRegion(m_dlg.rect())};
        QCoreApplication::sendEvent(m_dlg.windowHandle(), &uncovered);
        QCoreApplication::processEvents();
        const QColor shown = OnScreen(m_dlg, 10, 100);
        if (c.now.isValid()) {
            EXPECT_TRUE(Near(shown, c.now)) << c.what << ": shows " << shown.name().toStdString();
        } else {
            EXPECT_FALSE(Near(shown, Qt::red)) << c.what;
            EXPECT_FALSE(CPicDlgProbe(m_dlg).m_picture.HasPicture()) << c.what;
        }
    }
}

// This process's inotify instances: each is a descriptor of the anonymous inode "inotify".
int InotifyInstances() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget().endsWith(QStringLiteral("anon_inode:inotify"))) ++count;
    return count;
}

// Every viewer watches its picture through one watcher of the program: 200 open viewers (more
// than the 128 inotify instances a user has by default) leave other programs theirs, and a
// change still reaches the viewers.
TEST(PicDlgWatcher, TwoHundredViewersShareOneInotifyInstance) {
    CCardFolder folder;
    WriteHalves("image/5.jpg", Qt::red, Qt::red);
    WriteHalves("image/6.jpg", Qt::blue, Qt::blue);
    QWidget owner;
    owner.resize(300, 300);
    owner.show();
    const int before = InotifyInstances();
    std::vector<std::unique_ptr<CPicDlg>> viewers;
    for (int i = 0; i < 200; ++i) {
        viewers.push_back(std::make_unique<CPicDlg>());
        viewers.back()->Create(&owner);
        viewers.back()->m_strPath = i % 2 == 0 ? "image/5.jpg" : "image/6.jpg";
        viewers.back()->show();
    }
    QCoreApplication::processEvents();
    EXPECT_LE(InotifyInstances() - before, 1);
    const int fd = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(fd, 0) << "another program could not watch a file: " << std::strerror(errno);
    if (fd >= 0) close(fd);

    ASSERT_TRUE(QTest::qWaitFor([&] { return Near(OnScreen(*viewers[198], 10, 100), Qt::red); }));
    WriteHalves("image/5.jpg", Qt::green, Qt::green);
    for (int i : {0, 198}) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Near(OnScreen(*viewers[i], 10, 100), Qt::green); }, 3000))
            << "viewer " << i;
    }
    EXPECT_TRUE(Near(OnScreen(*viewers[199], 10, 100), Qt::blue));
    viewers.clear();  // closed viewers watch nothing
    EXPECT_LE(InotifyInstances() - before, 1);
}

// Both Enter keys alike: plain or with Shift they end the viewer, with Ctrl or Alt nothing.
TEST_F(PicDlgTest, EscapeAndEnterClose) {
    QTest::keyClick(&m_dlg, Qt::Key_Escape);
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.result(), QDialog::Rejected);
    const std::pair<Qt::Key, Qt::KeyboardModifiers> enters[] = {{Qt::Key_Return, Qt::NoModifier},
                                                                {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& [key, keypad] : enters) {
        for (Qt::KeyboardModifiers modifier :
             {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
            const bool ends = modifier == Qt::NoModifier || modifier == Qt::ShiftModifier;
            m_dlg.setResult(-1);
            m_dlg.show();
            QTest::keyClick(&m_dlg, key, keypad | modifier);
            EXPECT_EQ(m_dlg.isVisible(), !ends) << "key " << key << ", modifiers " << modifier;
            EXPECT_EQ(m_dlg.result(), ends ? int(QDialog::Accepted) : -1)
                << "key " << key << ", modifiers " << modifier;
        }
    }
}

}  // namespace

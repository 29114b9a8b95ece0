// The picture viewer: its size rule, its opening size, and a picture that is read again when
// the file changes.
#include "window/pic_dlg.h"

#include <QFile>
#include <QPainter>

#include "support/gui_fixture.h"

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
    EXPECT_FALSE(m_dlg.m_picture.HasPicture());
}

TEST_F(PicDlgTest, EscapeAndEnterClose) {
    QTest::keyClick(&m_dlg, Qt::Key_Escape);
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.result(), QDialog::Rejected);
    m_dlg.show();
    QTest::keyClick(&m_dlg, Qt::Key_Return);
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
}

}  // namespace

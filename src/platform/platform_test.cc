// The platform's own texts and fonts as the windows show them.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <vector>

#include "core/gbk.h"

namespace {

// The buttons and labels Qt draws itself read in Chinese once the translation is installed,
// whatever the locale (the tests run under C).
TEST(PlatformTranslation, QtDialogsReadInChinese) {
    ASSERT_TRUE(InstallPlatformTranslation()) << "qtbase_zh_CN.qm (qt6-translations-l10n) not found";

    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok);
    ASSERT_NE(box.button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));

    QFileDialog dialog(nullptr);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("查找范围："))) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("文件名称(&N)："))) << labels.join('|').toStdString();
}

// Every character a GBK database can hold has a real glyph in a font of the chain the controls
// use, rather than a box: the chain's installed faces are asked directly, so the system's own
// fallback fonts do not hide a gap. Characters come through the core's decoder, as the window's.
TEST(DialogFontChain, HasAGlyphForEveryTwoByteGbkCharacter) {
    std::vector<QRawFont> installed;
    QStringList installedNames;
    for (const QString& family : DialogFont().families()) {
        QFont font(family);
        font.setPixelSize(DialogFont().pixelSize());
        if (QFontInfo(font).family() != family) continue;  // not installed: another face stands in
        installed.push_back(QRawFont::fromFont(font));
        installedNames << family;
    }
    ASSERT_FALSE(installed.empty());
    // The Song/Ming look comes first; the others only fill its gaps.
    EXPECT_EQ(installedNames.front(), QStringLiteral("AR PL UMing CN"))
        << installedNames.join('|').toStdString();

    int characters = 0;
    QStringList missing;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            if (gbk::FindInvalid(std::string_view(bytes, 2)) != std::string_view::npos) continue;
            const QList<uint> decoded =
                QString::fromStdString(gbk::ToUtf8(std::string_view(bytes, 2))).toUcs4();
            ASSERT_EQ(decoded.size(), 1) << std::hex << lead << trail;
            ++characters;
            bool drawn = false;
            for (const QRawFont& font : installed) drawn = drawn || font.supportsCharacter(decoded.front());
            if (!drawn) missing << QString::asprintf("%02X%02X U+%04X", lead, trail, decoded.front());
        }
    }
    EXPECT_GT(characters, 21000) << "the walk met too few characters to mean anything";
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " without a glyph in "
                                   << installedNames.join('|').toStdString()
                                   << ", first: " << missing.mid(0, 20).join(' ').toStdString();
}

}  // namespace

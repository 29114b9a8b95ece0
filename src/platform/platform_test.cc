// The platform's own texts and fonts as the windows show them.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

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

}  // namespace

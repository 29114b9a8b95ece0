// The platform layer as the windows meet it: Qt's own texts and the fonts, and the stand-ins that
// need a running Qt (the open dialog for a database, Enter, drop-down heights, the viewer's hints).
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRawFont>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <vector>

#include "core/gbk.h"
#include "platform/x11_size_hints.h"
#include "support/gui_fixture.h"

namespace {

// Qt's file dialog keeps its last folder in the settings folder, fontconfig and Qt keep caches:
// every place a test could write to is a scratch folder, none of them under the user's home.
TEST(TestEnvironment, WritablePlacesAreOutsideTheUsersHome) {
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const QString home = QDir(QString::fromLocal8Bit(user->pw_dir)).canonicalPath();
    ASSERT_FALSE(home.isEmpty());
    const QString places[] = {QDir::homePath(),
                              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                              QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    for (const QString& place : places) {
        const QString canonical = QDir(place).canonicalPath();
        ASSERT_FALSE(canonical.isEmpty()) << place.toStdString();
        EXPECT_FALSE(canonical == home || canonical.startsWith(home + QLatin1Char('/')))
            << place.toStdString() << " is under " << home.toStdString();
    }
}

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

namespace {

// Every file under `dir` with its bytes.
QMap<QString, QByteArray> FilesUnder(const QString& dir) {
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files.insert(file.fileName(), file.readAll());
    }
    return files;
}

std::string Canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath().toStdString();
}

// The user's settings folder is one of the test's own, holding what another Qt program's file
// dialog left there: a last folder elsewhere and a history.
class OpenDialogTest : public testing::Test {
protected:
    void SetUp() override {
        m_previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
        m_folder.WriteDatabase("", "other.cqdb");
        {
            QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
            settings.setValue(QStringLiteral("FileDialog/lastVisited"),
                              QUrl::fromLocalFile(m_elsewhere.path()).toString());
            settings.setValue(QStringLiteral("FileDialog/history"), QStringList{m_elsewhere.path()});
        }
        m_before = FilesUnder(m_config.path());
        ASSERT_EQ(m_before.size(), 1);
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", m_previousConfig);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    }

    // Runs the dialog; `act` plays the user once it is open. A message box of the dialog's own is
    // counted and closed, and a dialog still open after the user acted is cancelled.
    QString Run(const std::function<void(QFileDialog*)>& act) {
        bool acted = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                    m_messages << box->text();
                    box->reject();
                    return;
                }
            }
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            if (acted) {
                dialog->reject();
                return;
            }
            acted = true;
            m_startFolder = dialog->directory().absolutePath();
            // Later, from the event loop: a box the act opens must not wait inside this tick.
            QTimer::singleShot(0, dialog, [&act, dialog] { act(dialog); });
        });
        user.start(20);
        return RunOpenDatabaseDialog();
    }
    static void TypeName(QFileDialog* dialog, const QString& name) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QTemporaryDir m_config;
    QTemporaryDir m_elsewhere;
    QByteArray m_previousConfig;
    CCardFolder m_folder;  // the working directory
    QMap<QString, QByteArray> m_before;
    QStringList m_messages;
    QString m_startFolder;
};

// A typed name comes back as typed (with the extension added when it has none), whether or not
// the file exists: the dialog refuses nothing with a box of its own.
TEST_F(OpenDialogTest, TypedNamesAreReturnedWhetherOrNotTheyExist) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("missing"), QStringLiteral("missing.cqdb")},
        {QStringLiteral("missing.cqdb"), QStringLiteral("missing.cqdb")},
        {QStringLiteral("other.cqdb"), QStringLiteral("other.cqdb")},
    };
    for (const auto& [typed, file] : cases) {
        m_messages.clear();
        const QString chosen = Run([&](QFileDialog* dialog) { TypeName(dialog, typed); });
        EXPECT_EQ(chosen.toStdString(), QDir(m_folder.Path()).absoluteFilePath(file).toStdString());
        EXPECT_TRUE(m_messages.isEmpty())
            << typed.toStdString() << ": " << m_messages.join('|').toStdString();
        EXPECT_EQ(Canonical(m_startFolder), Canonical(m_folder.Path()))
            << "the dialog starts in the working directory";
        EXPECT_TRUE(FilesUnder(m_config.path()) == m_before) << "the dialog wrote settings";
    }
}

TEST_F(OpenDialogTest, CancelledReturnsNothingAndWritesNothing) {
    const QString chosen = Run([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(Canonical(m_startFolder), Canonical(m_folder.Path()));
    EXPECT_TRUE(FilesUnder(m_config.path()) == m_before) << "the dialog wrote settings";
}

// The aspect limits as openbox applies them to a border drag: the width from the lower or upper
// ratio, then the height trimmed to fit, in floating point, truncated. From the size the viewer had
// when it set them, a drag step of up to 12 pixels gives an outer width within a pixel of the
// outer rule (two for client heights under 300, where the ratio changes faster with the height),
// and the current size stays as it is.
struct SDragged {
    int width;
    int height;
};
SDragged OpenboxDragStep(int startWidth, int proposedHeight, const SAspectLimits& limits) {
    const double low = double(limits.minNum) / limits.minDen;
    const double high = double(limits.maxNum) / limits.maxDen;
    int w = startWidth;
    int h = proposedHeight;
    if (h * low > w) w = static_cast<int>(h * low);
    if (h * high < w) w = static_cast<int>(h * high);
    if (h * low > w) h = static_cast<int>(w / low);
    if (h * high < w) h = static_cast<int>(w / high);
    return {w, h};
}

TEST(AspectLimits, AWindowManagerKeepsTheOuterRuleAtEveryDragStep) {
    auto rule = [](int outerHeight) { return outerHeight * 132 / 190; };
    const QMargins frames[] = {QMargins(1, 20, 1, 5), QMargins(0, 0, 0, 0), QMargins(4, 30, 4, 4)};
    for (const QMargins& frame : frames) {
        const int across = frame.left() + frame.right();
        const int down = frame.top() + frame.bottom();
        for (int height = 170; height <= 900; ++height) {
            const int target = rule(height + down) - across;
            for (int width : {target, target + 3}) {
                const SAspectLimits limits = AspectLimitsFor(width, height, target);
                const SDragged still = OpenboxDragStep(width, height, limits);
                EXPECT_EQ(still.width, width) << height;
                EXPECT_EQ(still.height, height) << height;
            }
            const SAspectLimits limits = AspectLimitsFor(target, height, target);
            const int allowed = height < 300 ? 2 : 1;
            for (int step = -12; step <= 12; ++step) {
                for (int startWidth : {50, 2000}) {  // the drag began narrower, or wider
                    const SDragged d = OpenboxDragStep(startWidth, height + step, limits);
                    EXPECT_LE(std::abs(d.width + across - rule(d.height + down)), allowed)
                        << "client height " << height << " + " << step << ", frame " << across << " + "
                        << down;
                    EXPECT_LE(std::abs(d.height - (height + step)), 2) << "the height left the pointer";
                }
            }
        }
    }
    EXPECT_EQ(AspectLimitsFor(10, 0, 5), SAspectLimits());
}

// Aimed at the height a growing drag is expected to reach, the lower limit makes a step of that
// size land within a pixel of the rule at any height, where the ratio of the current size alone
// is two or more pixels off for steps of 24 pixels and more; the current size still stands.
TEST(AspectLimits, AimedAtTheNextHeightAGrowingStepKeepsTheRule) {
    auto rule = [](int outerHeight) { return outerHeight * 132 / 190; };
    const QMargins frames[] = {QMargins(1, 20, 1, 5), QMargins(4, 30, 4, 4)};
    int worstUnaimed = 0;
    for (const QMargins& frame : frames) {
        const int across = frame.left() + frame.right();
        const int down = frame.top() + frame.bottom();
        for (int height = 170; height <= 900; ++height) {
            const int target = rule(height + down) - across;
            for (int step : {4, 12, 24, 36}) {
                const int next = height + down + step;
                const QSize grown(rule(next - 1) - across, next - down);
                const SAspectLimits aimed = AspectLimitsFor(target, height, target, grown);
                const SDragged still = OpenboxDragStep(target, height, aimed);
                EXPECT_EQ(still.width, target) << height;
                EXPECT_EQ(still.height, height) << height;
                // The drag began at this size or smaller: openbox sizes every step from the width
                // the drag began with.
                for (int startWidth : {target, 50}) {
                    const SDragged d = OpenboxDragStep(startWidth, height + step, aimed);
                    EXPECT_LE(std::abs(d.width + across - rule(d.height + down)), 1)
                        << "client height " << height << " + " << step << ", frame " << across << " + "
                        << down;
                    EXPECT_LE(std::abs(d.height - (height + step)), 1) << "the height left the pointer";
                }
                const SDragged unaimed =
                    OpenboxDragStep(target, height + step, AspectLimitsFor(target, height, target));
                worstUnaimed =
                    std::max(worstUnaimed, std::abs(unaimed.width + across - rule(unaimed.height + down)));
            }
        }
    }
    EXPECT_GE(worstUnaimed, 2) << "the aim makes no difference here";
}

}  // namespace

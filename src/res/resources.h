// The program's own texts, its icon and the layouts of its dialogs (positions in dialog units).
#pragma once

#include <QIcon>
#include <QString>
#include <array>
#include <string_view>

#include "core/program.h"

// Icon 140: the program icon, 16 and 32 pixels, the window icon of every window.
QIcon ProgramIcon();

namespace res {

// Screen text of one of the texts below (they are written in UTF-8).
inline QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

constexpr std::string_view kQueryCaption = "Tavlora卡片资料查询器";
constexpr std::string_view kAboutCaption = "关于 Tavlora卡片查询器";
constexpr std::string_view kAboutMenuEntry = "关于Tavlora卡片查询器(&A)...";  // string 101
constexpr std::string_view kAboutTitleLine = "Tavlora卡片查询器 " CARDQUERY_VERSION " 版";
constexpr std::string_view kAboutSecondLine = "仅供卡片资料查询与交流使用";
constexpr std::string_view kCreditLine = "程序：青石工作室　　资料收集：卡友资料组　　维护：查询器维护组";
constexpr std::string_view kOpenDatabaseMessage = "无法定位.cqdb文件，请选择路径";
constexpr std::string_view kInvalidArgument = program::kInvalidArgument;
// The database does not fit in memory: the window then lists no cards.
constexpr std::string_view kDatabaseTooLarge = "资料文件太大，内存不足，无法载入。";
// The database could not be read to its end (the system's reason follows on a second line): the
// window then lists no cards.
constexpr std::string_view kDatabaseReadError = "资料文件读取出错，无法载入。";
// The open dialog offered when the default database is missing: its filter and default suffix.
constexpr std::string_view kDatabaseFilter = "*.cqdb";
constexpr std::string_view kDatabaseSuffix = "cqdb";
constexpr std::string_view kStartupPicture = "image/0.jpg";
constexpr std::string_view kDefaultDatabase = program::kDefaultDatabase;
constexpr int kAboutCommand = 16;  // system command of the about entry
// The query window's stand-in for its system menu: these two entries, a separator, the about entry.
constexpr std::string_view kMinimizeMenuEntry = "最小化(&N)";
constexpr std::string_view kCloseMenuEntry = "关闭(&C)";

// The release notes shown at start-up: eleven lines, each ending in CR LF (243 bytes in GBK).
constexpr std::string_view kReleaseNotes =
    "Tavlora卡片资料查询器\r\n"
    "版本 " CARDQUERY_VERSION
    "\r\n"
    "\r\n"
    "新增卡包FET的全部卡片。\r\n"
    "修正了以前各版本中卡片资料的一些错误。\r\n"
    "效果速度一栏即将取消，其中的错误可以忽略。\r\n"
    "新系列的龙更大了，\r\n"
    "新系列的陷阱更狡猾了，\r\n"
    "新系列的卡图也更加好看了。\r\n"
    "\r\n"
    "　　　　　　资料整理组\r\n";  // one line in the information box

// Control identifiers of the query window (dialog 102).
enum EControl : int {
    IDC_LIST = 1000,
    IDC_INFO = 1001,
    IDC_SEARCH = 1002,
    IDC_KIND = 1003,
    IDC_VALUE_EDIT = 1004,
    IDC_IN_RESULTS = 1005,
    IDC_FIELD = 1006,
    IDC_PACK = 1007,
    IDC_PICTURE = 1008,
    IDC_VALUE_LIST = 1009,
    IDC_NONE = -1,
};

enum class EKind { Button, List, Group, Static, Edit, MultiLineEdit, Combo, Check, EtchedFrame, Label };

struct SControl {
    int id;
    EKind kind;
    std::string_view text;
    int x, y, width, height;
};

// Dialog 102, 412 x 227 units, in tab and z-order.
constexpr int kQueryWidth = 412;
constexpr int kQueryHeight = 227;
constexpr std::array<SControl, 14> kQueryControls = {{
    {IDC_SEARCH, EKind::Button, "查找", 340, 178, 50, 14},
    {IDC_LIST, EKind::List, "", 7, 4, 172, 201},
    {IDC_NONE, EKind::Group, "卡片信息", 182, 0, 223, 149},
    {IDC_PICTURE, EKind::Static, "", 186, 9, 21, 21},
    {IDC_INFO, EKind::MultiLineEdit, "", 287, 9, 113, 134},
    {IDC_KIND, EKind::Combo, "", 241, 159, 48, 69},
    {IDC_VALUE_EDIT, EKind::Edit, "", 354, 159, 48, 13},
    {IDC_IN_RESULTS, EKind::Check, "在当前结果中查找", 192, 181, 80, 10},
    {IDC_FIELD, EKind::Combo, "", 297, 159, 48, 70},
    {IDC_PACK, EKind::Combo, "", 185, 159, 48, 70},
    {IDC_NONE, EKind::Group, "查找", 182, 149, 223, 56},
    {IDC_VALUE_LIST, EKind::Combo, "", 353, 159, 48, 52},
    {IDC_NONE, EKind::EtchedFrame, "", 6, 211, 398, 13},
    {IDC_NONE, EKind::Label, kCreditLine, 15, 214, 383, 8},
}};

// Dialog 100, 235 x 55 units; its one button.
constexpr int kAboutWidth = 235;
constexpr int kAboutHeight = 55;
constexpr std::string_view kAboutOkButton = "确定";

// Dialog 139, the picture viewer.
constexpr std::string_view kViewerCaption = "查看图片(可拖拉缩放)";

// Card pictures, in pixels. The frame is the query window's picture control (1008) and the
// viewer's outer size when it opens; the picture is drawn stretched to the smaller size at the
// frame's top-left corner, and its width:height is the ratio a viewer keeps while it is sized.
constexpr int kPictureFrameWidth = 140;
constexpr int kPictureFrameHeight = 198;
constexpr int kPictureWidth = 132;
constexpr int kPictureHeight = 190;

}  // namespace res

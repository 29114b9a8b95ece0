// Every output of a card shows the same characters for a field whose bytes do not all decode: the
// tool's TSV, CSV, JSON and show, and the window's row and information box. Where a byte is no
// character, each output puts one mark (\xHH in the escaped texts, U+FFFD elsewhere).
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <regex>
#include <string>
#include <vector>

#include "res/resources.h"
#include "support/cli_run.h"
#include "support/gui_fixture.h"
#include "support/json_reader.h"
#include "support/query_dlg_probe.h"
#include "window/card_query_dlg.h"

namespace {

const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD

// An escaped text with each \xHH as the one mark the unescaped outputs use.
std::string Marked(const std::string& escaped) {
    return std::regex_replace(escaped, std::regex(R"(\\x[0-9A-F]{2})"), kMark);
}

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The text of `key` in the first card of a JSON array or of one JSON object.
std::string JsonMember(const std::string& json, const std::string& key) {
    std::string error;
    const std::optional<testjson::SValue> value = testjson::Parse(json, &error);
    if (!value) return "JSON error: " + error;
    const testjson::SValue& card = value->type == testjson::SValue::kArray ? value->items.at(0) : *value;
    const testjson::SValue* member = card.Find(key);
    return member ? member->text : "no " + key;
}

using DamagedTextTest = CCliDbTest;

TEST_F(DamagedTextTest, EveryOutputShowsTheSameCharacters) {
    struct SCase {
        const char* why;
        std::string bytes;     // the Chinese name field
        std::string expected;  // what every output shows, a mark for each byte that is no character
    };
    const SCase cases[] = {
        // A pair that is no character takes both its bytes: 龙 after it is read whole.
        {"no character, then 龙", "\xA2\xB0" + G("龙"), kMark + kMark + "龙"},
        {"a broken lead byte before ASCII", G("龙") + "\xA1" + "A", "龙" + kMark + "A"},
        {"a byte that never decodes", "x\xFF" + G("兽"), "x" + kMark + "兽"},
    };
    for (const SCase& c : cases) {
        const std::string line = G("效果怪兽") + "^" + c.bytes + "^4^" + G("光^龙^1000^800^1^^^301^") +
                                 G("破坏") + "^1^J^" + G("平卡N") + "\r\n";
        WriteDb(line);
        std::vector<std::pair<std::string, std::string>> shown;  // output, its text of the name

        shown.emplace_back("search tsv", Marked(Split(RunDb({"search"}).out, '\t').at(2)));
        shown.emplace_back("dump tsv", Marked(Split(RunDb({"dump"}).out, '\t').at(2)));
        const std::string csv = RunDb({"dump", "--format", "csv"}).out;
        shown.emplace_back("dump csv", Split(Split(csv, '\n').at(1), ',').at(2));
        shown.emplace_back("dump json", JsonMember(RunDb({"dump", "--format", "json"}).out, "name_cn"));
        shown.emplace_back("search json", JsonMember(RunDb({"search", "--format", "json"}).out, "name_cn"));
        shown.emplace_back("show json", JsonMember(RunDb({"show", "--format", "json", "1"}).out, "name_cn"));
        const std::string show = RunDb({"show", "1"}).out;
        shown.emplace_back("show text",
                           Marked(Split(show, '\n').at(2).substr(std::string("中文名:").size())));

        CCardFolder folder;
        folder.WriteDatabase(line);
        CStdioFile file;
        ASSERT_TRUE(file.Open("file/ocg.cqdb"));
        QStringList messages;
        SetMessageBoxHook([&messages](const QString& text, QMessageBox::Icon) { messages << text; });
        CCardQueryDlg dlg;
        dlg.m_pFile = &file;
        ASSERT_TRUE(dlg.Create());
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
        CCardQueryDlgProbe probe(dlg);
        QAbstractItemModel* model = probe.m_list.model();
        shown.emplace_back("window row", model->data(model->index(0, 1)).toString().toStdString());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(probe.m_list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          probe.m_list.visualRect(model->index(0, 1)).center());
        ASSERT_EQ(probe.m_strImagePath, "image/1.jpg") << "the card is shown";
        const QString box = static_cast<QPlainTextEdit*>(dlg.GetDlgItem(res::IDC_INFO))->toPlainText();
        shown.emplace_back("window box", box.split(QLatin1Char('\n')).at(2).mid(4).toStdString());
        SetMessageBoxHook(nullptr);

        for (const auto& [output, text] : shown) EXPECT_EQ(text, c.expected) << c.why << ": " << output;
    }
}

}  // namespace

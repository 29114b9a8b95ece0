// cardquery-cli run in-process for tests: its status and both outputs, and a fixture that gives each
// test a database file of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "support/gbk_test_util.h"

struct SResult {
    int status;
    std::string out;
    std::string err;
};

inline SResult RunTool(const std::vector<std::string>& args) {
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    std::size_t outLen = 0, errLen = 0;
    std::FILE* out = open_memstream(&outBuf, &outLen);
    std::FILE* err = open_memstream(&errBuf, &errLen);
    if (out == nullptr || err == nullptr) throw std::runtime_error("open_memstream failed");
    const int status = RunCli(args, out, err);
    std::fclose(out);
    std::fclose(err);
    SResult r{status, std::string(outBuf, outLen), std::string(errBuf, errLen)};
    std::free(outBuf);
    std::free(errBuf);
    return r;
}

// The arguments as one text for failure messages.
inline std::string Join(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += "[" + a + "]";
    return s;
}

// Each test's own database file, named after the test, removed afterwards.
class CCliDbTest : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        m_db = testing::TempDir() + "cardquery_" + info->test_suite_name() + "_" + std::to_string(getpid()) +
               "_" + info->name() + ".cqdb";
    }
    void TearDown() override { std::remove(m_db.c_str()); }

    void WriteDb(const std::string& bytes) const {
        std::ofstream file(m_db, std::ios::binary | std::ios::trunc);
        file << bytes;
        ASSERT_TRUE(file.good());
    }
    // Lines given in UTF-8, written in GBK with CR LF line ends.
    void WriteDbLines(const std::vector<std::string>& lines) const {
        std::string bytes;
        for (const std::string& line : lines) bytes += G(line) + "\r\n";
        WriteDb(bytes);
    }
    SResult RunDb(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--db", m_db});
        return RunTool(args);
    }

    std::string m_db;
};

// Six cards of every kind of awkwardness the tools meet (UTF-8; line N is card N but the last).
inline const std::vector<std::string> kSampleCards = {
    "普通怪兽^战士甲^4^光^兽战士^1000^1200^^^^301^^1^日名甲^平卡N",
    "效果怪兽^野兽乙^10^暗^兽^10000^0^1^^^302^破坏一张卡^2^日名乙^银字R",
    // A spell that carries an attribute and an attack: the row leaves them out.
    "魔法^火球^^光^^1000^^2^速攻^^301^给予伤害^3^^面闪SR",
    "陷阱^落穴^^^^^^1^^普通^其他^破坏\t反击\\^4^日名丁^金字UR",
    // Unrecognised kind, short layout.
    "普通怪兽 ^怪物^1^地^兽^1000^1000^^^^301^^5",
    // Empty pack; its number field says 9.
    "陷阱^无包^^^^^^2^^永久^^^9^^",
};

// Lines whose fields hold what JSON must escape and bytes that are not GBK.
inline std::string AwkwardDatabase() {
    std::string bytes;
    bytes += G("普通怪兽^战士甲^4^光^兽战士^1000^1200^^^^301^^1^日名甲^平卡N") + "\r\n";
    bytes += G("效果怪兽^引号\"与\\反斜^4^暗^兽^1^2^1^^^302^") + "a\tb\x01" + std::string(1, '\0') + "c^2^" +
             G("日名") + "\x7F^R\r\n";
    bytes += G("魔法^坏") + "\xFF" + G("字^^^^^^1^速攻^^301^") + "\x81" + "A" + "\xA1" + "^3^^\xFE\r\n";
    bytes += "\n";                                                 // an empty line: fifteen empty fields
    bytes += G("陷阱^昢^^^^^^1^^普通^其他^,逗号\"^5^^") + "\x80";  // no line end; 0x80 decodes alone
    return bytes;
}

#include "core/card_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/card_loader.h"
#include "core/search_engine.h"
#include "support/gbk_test_util.h"

using namespace std::string_view_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Streams from a file descriptor: whole lines, numbered on, however the reads split the file.

// A database of several blocks with a line longer than a block, CR LF and LF line ends, empty
// lines, and a last line without its line end.
std::string BigDatabase() {
    std::string bytes;
    const std::string cards[] = {
        G("效果怪兽^野兽乙^4^暗^兽^1000^0^1^^^302^破坏^"),
        G("魔法^火球^^光^龙^^^2^速攻^^301^伤害^"),
        G("普通怪兽^战士甲^1^光^兽战士^1000^900^^^^301^^"),
    };
    for (int k = 0; k < 12000; ++k) {
        bytes += cards[k % 3] + std::to_string(k + 1) + (k % 5 == 0 ? "\n" : "\r\n");
        if (k == 7000) bytes += "\n";
        if (k == 9000)
            bytes += G("陷阱^") + std::string(CLineBlockReader::kBlockSize * 3, 'x') + G("^破坏\n");
    }
    return bytes + cards[0] + "last";
}

// A socket that returns what was sent in pieces of `piece` bytes, one piece per read, fed by a
// thread of its own so that a database larger than the socket's buffer fits.
class CPieceSocket {
public:
    CPieceSocket(std::string_view bytes, std::size_t piece) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        m_read = sv[0];
        m_writer = std::thread([this, fd = sv[1], bytes, piece] {
            std::size_t at = 0;
            for (; at < bytes.size(); at += piece) {
                if (send(fd, bytes.data() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL) < 0) break;
            }
            m_bAllSent = at >= bytes.size();
            close(fd);
        });
    }
    ~CPieceSocket() {
        close(m_read);
        if (m_writer.joinable()) m_writer.join();
    }
    int Fd() const { return m_read; }
    // Whether every piece went out; valid once the reader has seen the end.
    bool AllSent() {
        if (m_writer.joinable()) m_writer.join();
        return m_bAllSent;
    }

private:
    int m_read;
    std::atomic<bool> m_bAllSent = false;
    std::thread m_writer;
};

TEST(CardStream, EveryLineInOrderWhateverTheReads) {
    const std::string bytes = BigDatabase();
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    for (std::size_t piece : {std::size_t{65536}, std::size_t{4093}, std::size_t{100}}) {
        CPieceSocket socket(bytes, piece);
        long long next = 0;
        std::string error;
        ASSERT_TRUE(StreamCards(
            socket.Fd(),
            [&](long long line, const SCardSlice& card) {
                EXPECT_EQ(line, next);
                if (line >= cards.GetSize()) return false;
                for (int f = 1; f <= kFieldCount; ++f) {
                    if (card.Field(f) != cards.Field(static_cast<int>(line), f)) {
                        ADD_FAILURE() << "line " << line << " field " << f << " pieces of " << piece;
                        return false;
                    }
                }
                ++next;
                return true;
            },
            [](long long line) {
                ADD_FAILURE() << "line " << line << " is within the bound";
                return false;
            },
            &error))
            << error;
        ASSERT_TRUE(socket.AllSent());
        EXPECT_EQ(next, cards.GetSize()) << "pieces of " << piece;
    }
}

TEST(CardStream, StreamedSearchListsWhatTheLoadedSearchFinds) {
    const std::string bytes = BigDatabase();
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    const std::string pack = "301", kind = G("魔法");
    struct Row {
        int code;
        const char* value;  // UTF-8
        bool allPacks;
        bool allKinds;
    };
    const Row rows[] = {
        {kCritAny, "", true, true},
        {kCritAny, "破坏", true, true},
        {kCritAny, "1000", true, true},
        {kCritAny, "last", true, true},
        {kCritAny, "12", false, true},
        {kCritName, "兽", true, true},
        {kCritAtk, "1000", true, true},
        {kCritEffect, "破坏", true, true},
        {kCritSpellType, "速攻", true, false},
        {kCritEffectSpeed, "", false, false},
        {kCritLevel, "4", true, true},
        {kCriterionCount, "", true, true},
        {kCritAny, "xx", true, true},  // only the long line
    };
    for (const Row& r : rows) {
        const std::string value = G(r.value);
        SSearchRequest request;
        request.bAllPacks = r.allPacks;
        request.strPack = pack;
        request.bAllKinds = r.allKinds;
        request.strKind = kind;
        request.nCode = r.code;
        request.strValue = value;
        std::vector<int> packMatches, kindMatches, results;
        RunSearch(cards, request, packMatches, kindMatches, results);

        std::vector<int> fromBytes;
        StreamSearch(bytes, request, [&](long long line, const SCardSlice& card) {
            EXPECT_EQ(card.Field(kFieldNumber), cards.Field(static_cast<int>(line), kFieldNumber));
            fromBytes.push_back(static_cast<int>(line));
            return true;
        });
        EXPECT_EQ(fromBytes, results) << "code " << r.code << " value " << r.value;

        CPieceSocket socket(bytes, 9973);
        std::vector<int> fromFd;
        std::string error;
        EXPECT_TRUE(StreamSearch(
            socket.Fd(), request,
            [&](long long line, const SCardSlice&) {
                fromFd.push_back(static_cast<int>(line));
                return true;
            },
            [](long long) { return false; }, &error));
        ASSERT_TRUE(socket.AllSent());
        EXPECT_EQ(fromFd, results) << "code " << r.code << " value " << r.value;
    }
}

TEST(CardStream, StopsWhenTheVisitorSaysSo) {
    const std::string bytes = BigDatabase();
    for (std::string_view needle : {""sv, "^"sv}) {
        CPieceSocket socket(bytes, 65536);
        long long last = -1;
        int visits = 0;
        std::string error;
        EXPECT_TRUE(StreamCards(
            socket.Fd(), std::span<const std::string_view>(&needle, 1),
            [](const SCardSlice&, std::size_t) { return true; },
            [&](long long line, const SCardSlice&) {
                last = line;
                return ++visits < 3;
            },
            [](long long) { return false; }, &error));
        EXPECT_EQ(visits, 3);
        EXPECT_EQ(last, 2);
    }
}

// Lines over the bound, wherever they fall and however the reads split them: each is told by
// its number instead of being handed on, and the lines after it keep their numbers. The bound
// counts the bytes before the LF, a CR before it included.
TEST(CardStream, LinesOverTheBoundAreToldAndSkipped) {
    struct Row {
        std::string bytes;
        std::size_t maxLine;
        std::vector<long long> visited;
        std::vector<long long> skipped;
    };
    const Row rows[] = {
        {"ab\ncdef\ng", 3, {0, 2}, {1}},
        {"abc\nabc", 3, {0, 1}, {}},  // exactly the bound
        {"abcd", 3, {}, {0}},         // the last line, without its LF
        {"abc\r\nab\r\n", 3, {1}, {0}},
        {"abcd\nabcd\nab\n", 3, {2}, {0, 1}},
        {"\n\nabcdefgh\n\n", 3, {0, 1, 3}, {2}},
        {std::string(100000, 'x') + "\nok\n" + std::string(5000, '\0') + "\n", 10, {1}, {0, 2}},
        // Many short lines after a long one arrive in the same read as its end.
        {std::string(50, 'x') + "\na\nb\nc\nd\n" + std::string(11, 'y'), 10, {1, 2, 3, 4}, {0, 5}},
    };
    for (const Row& row : rows) {
        CCardArray cards;
        cards.LoadFromBytes(row.bytes);
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{65536}}) {
            SCOPED_TRACE("bound " + std::to_string(row.maxLine) + ", pieces of " + std::to_string(piece) +
                         ": " + Hex(row.bytes.substr(0, 40)));
            CPieceSocket socket(row.bytes, piece);
            std::vector<long long> visited, skipped;
            std::string error;
            ASSERT_TRUE(StreamCards(
                socket.Fd(),
                [&](long long line, const SCardSlice& card) {
                    visited.push_back(line);
                    EXPECT_EQ(card.Field(1), cards.Field(static_cast<int>(line), 1));
                    return true;
                },
                [&](long long line) {
                    skipped.push_back(line);
                    return true;
                },
                &error, row.maxLine))
                << error;
            ASSERT_TRUE(socket.AllSent());
            EXPECT_EQ(visited, row.visited);
            EXPECT_EQ(skipped, row.skipped);
        }
    }
}

// Line numbers on a database of many blocks, against the lines' lengths, for the streamed search
// too: the block-long line of BigDatabase passes a bound of one block.
TEST(CardStream, SearchNumbersLinesOnPastALongOne) {
    const std::string bytes = BigDatabase();
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    const std::size_t bound = CLineBlockReader::kBlockSize;
    std::vector<int> longLines;
    int line = 0;
    for (std::size_t start = 0; start < bytes.size(); ++line) {
        std::size_t lf = bytes.find('\n', start);
        if (lf == std::string::npos) lf = bytes.size();
        if (lf - start > bound) longLines.push_back(line);
        start = lf + 1;
    }
    ASSERT_EQ(longLines.size(), 1u);
    SSearchRequest request;
    request.nCode = kCritAny;
    for (std::string_view value : {""sv, "x"sv, "1"sv}) {
        request.strValue = value;
        std::vector<int> packMatches, kindMatches, results;
        RunSearch(cards, request, packMatches, kindMatches, results);
        results.erase(std::remove(results.begin(), results.end(), longLines[0]), results.end());
        CPieceSocket socket(bytes, 4093);
        std::vector<int> found, skipped;
        std::string error;
        EXPECT_TRUE(StreamSearch(
            socket.Fd(), request,
            [&](long long at, const SCardSlice&) {
                found.push_back(static_cast<int>(at));
                return true;
            },
            [&](long long at) {
                skipped.push_back(static_cast<int>(at));
                return true;
            },
            &error, bound));
        ASSERT_TRUE(socket.AllSent());
        EXPECT_EQ(found, results) << value;
        EXPECT_EQ(skipped, longLines) << value;
    }
}

// An endless line (here 64 MiB of NUL bytes from a pipe) is told once the bound is passed, while
// it is still arriving, and never grows the buffer past the bound; the card after it is read.
TEST(CardStream, BufferStaysWithinTheBoundOnAnEndlessLine) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string card = G("魔法^火球^^光^^^^2^速攻^^301^伤害^2");
    std::atomic<std::size_t> written = 0;
    std::thread writer([&] {
        const std::string zeros(1 << 20, '\0');
        for (int k = 0; k < 64; ++k) {
            if (write(fds[1], zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) break;
            written += zeros.size();
        }
        const std::string tail = "\n" + card + "\n";
        if (write(fds[1], tail.data(), tail.size()) == static_cast<ssize_t>(tail.size()))
            written += tail.size();
        close(fds[1]);
    });
    CLineBlockReader reader(fds[0]);
    std::size_t largest = reader.Capacity();
    std::size_t arrivedWhenTold = 0;
    std::vector<std::string> blocks;
    std::string_view block;
    int longLines = 0;
    for (CLineBlockReader::EStatus status; (status = reader.Next(block)) != CLineBlockReader::kEnd;) {
        ASSERT_NE(status, CLineBlockReader::kError) << reader.Error();
        largest = std::max(largest, reader.Capacity());
        if (status == CLineBlockReader::kLongLine) {
            ++longLines;
            arrivedWhenTold = written;
        } else {
            blocks.emplace_back(block);
        }
    }
    writer.join();
    close(fds[0]);
    EXPECT_EQ(longLines, 1);
    EXPECT_LT(arrivedWhenTold, std::size_t{64} << 20) << "told only after the whole line";
    EXPECT_LE(largest, kMaxLineBytes + CLineBlockReader::kBlockSize);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], card + "\n");
}

TEST(CardStream, ReadErrorIsReported) {
    const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::string error;
    int visits = 0;
    EXPECT_FALSE(StreamCards(
        dir,
        [&](long long, const SCardSlice&) {
            ++visits;
            return true;
        },
        [&](long long) {
            ++visits;
            return true;
        },
        &error));
    close(dir);
    EXPECT_EQ(visits, 0);
    EXPECT_FALSE(error.empty());
}

}  // namespace

#include "core/piece_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A temporary file holding `bytes`, open for reading.
class CTempFile {
public:
    explicit CTempFile(std::string_view bytes) {
        std::string path = testing::TempDir() + "piece_stream_XXXXXX";
        m_fd = mkstemp(path.data());
        EXPECT_GE(m_fd, 0);
        unlink(path.c_str());
        EXPECT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        lseek(m_fd, 0, SEEK_SET);
    }
    ~CTempFile() { close(m_fd); }
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// What a stream gave: each card as "line:fields" in order, the long lines in order, and the
// writes of pieces.
struct SResult {
    std::string cards;
    std::vector<long long> longLines;
    long long cardCount = 0;
    int writes = 0;
    bool ok = false;
    std::string error;
};

std::string CardText(long long line, const SCardSlice& card) {
    std::string text = std::to_string(line) + ":";
    for (int f = 1; f <= card.m_nFields; ++f) {
        text += card.Field(f);
        text += '|';
    }
    return text + "\n";
}

// A test that keeps the cards whose third field is not "x": a predicate that looks at the card,
// not only at the line.
const auto Keeps = [](const SCardSlice& card, std::size_t) { return card.Field(3) != "x"; };

SResult Sequential(int fd, std::span<const std::string_view> needles, std::size_t maxLine) {
    SResult r;
    lseek(fd, 0, SEEK_SET);
    r.ok = StreamCards(
        fd, needles, Keeps,
        [&](long long line, const SCardSlice& card) {
            r.cards += CardText(line, card);
            ++r.cardCount;
            return true;
        },
        [&](long long line) {
            r.longLines.push_back(line);
            return true;
        },
        &r.error, maxLine);
    return r;
}

SResult InPieces(int fd, std::span<const std::string_view> needles, std::size_t maxLine, off_t from = 0) {
    SResult r;
    lseek(fd, from, SEEK_SET);
    r.ok = StreamCardsInPieces(
        fd, needles, Keeps,
        [](SPiece& piece, long long line, const SCardSlice& card) { piece.out += CardText(line, card); },
        [&](SPiece& piece) {
            r.cards += piece.out;
            r.cardCount += piece.cards;
            ++r.writes;
            return true;
        },
        [&](long long line) {
            r.longLines.push_back(line);
            return true;
        },
        &r.error, maxLine);
    return r;
}

// Sets the piece size and threads for one scope.
class CPieceScope {
public:
    explicit CPieceScope(SPieceSettings settings) : m_old(SetPieceSettings(settings)) {}
    ~CPieceScope() { SetPieceSettings(m_old); }

private:
    SPieceSettings m_old;
};

// Lines of random lengths over a few bytes, the needle "ab" among them: empty lines, CR LF,
// fields, runs of LFs, lines longer than a piece and longer than the bound, with or without a
// last LF.
std::string RandomLines(unsigned seed, std::size_t lines) {
    std::mt19937 random(seed);
    const std::string_view alphabet = "ab^^x\r";
    std::string bytes;
    for (std::size_t i = 0; i < lines; ++i) {
        const unsigned shape = random() % 20;
        std::size_t length = shape == 0 ? 0 : shape == 1 ? 40 + random() % 200 : random() % 24;
        for (std::size_t k = 0; k < length; ++k) bytes += alphabet[random() % alphabet.size()];
        if (shape == 2) bytes += "\r";
        bytes += '\n';
    }
    if (seed % 2 == 1) bytes += "ab^^last";
    return bytes;
}

// The pieces give what one thread gives, however the pieces fall on the lines: at LFs, right
// after them, inside CR LF, inside lines longer than a piece, inside lines over the bound.
TEST(PieceStream, SameCardsAndLongLinesAsOneThread) {
    const std::string_view ab[] = {"ab"};
    const std::string_view abAndX[] = {"ab", "x"};
    const std::span<const std::string_view> needleSets[] = {{}, ab, abAndX};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::string bytes = RandomLines(seed, 400);
        CTempFile file(bytes);
        for (std::size_t maxLine : {std::size_t{30}, std::size_t{100}, kMaxLineBytes}) {
            for (const auto needles : needleSets) {
                const SResult expected = Sequential(file.Fd(), needles, maxLine);
                ASSERT_TRUE(expected.ok);
                for (std::size_t pieceBytes : {1, 2, 7, 64, 333}) {
                    for (unsigned threads : {2u, 3u, 4u}) {
                        const CPieceScope scope({pieceBytes, threads});
                        const SResult got = InPieces(file.Fd(), needles, maxLine);
                        const std::string where =
                            "seed " + std::to_string(seed) + " bound " + std::to_string(maxLine) +
                            " needles " + std::to_string(needles.size()) + " piece " +
                            std::to_string(pieceBytes) + " threads " + std::to_string(threads);
                        ASSERT_TRUE(got.ok) << where;
                        ASSERT_EQ(got.cards, expected.cards) << where;
                        EXPECT_EQ(got.cardCount, expected.cardCount) << where;
                        EXPECT_EQ(got.longLines, expected.longLines) << where;
                        // Every piece is written: the file was not streamed in one thread.
                        EXPECT_EQ(got.writes, static_cast<int>((bytes.size() + pieceBytes - 1) / pieceBytes))
                            << where;
                    }
                }
            }
        }
    }
}

// Pieces larger than a one-thread stream's block, and lines longer than that block, one of them
// over the bound, both inside a piece and across its end.
TEST(PieceStream, LargePiecesGiveWhatOneThreadGives) {
    std::string bytes = RandomLines(7, 30000);
    const std::size_t blockLine = CLineBlockReader::kBlockSize + 1000, overBound = 300000;
    bytes.insert(bytes.find('\n', 100000) + 1, "ab^^" + std::string(blockLine, 'y') + "\n");
    bytes.insert(bytes.find('\n', 390000) + 1, "ab^^" + std::string(overBound, 'b') + "\n");
    bytes.insert(bytes.find('\n', 1000000) + 1, "ab^^" + std::string(blockLine, 'a') + "\n");
    CTempFile file(bytes);
    const std::string_view ab[] = {"ab"};
    for (std::size_t maxLine : {std::size_t{200000}, kMaxLineBytes}) {
        const SResult expected = Sequential(file.Fd(), ab, maxLine);
        ASSERT_TRUE(expected.ok);
        EXPECT_EQ(expected.longLines.size(), maxLine == kMaxLineBytes ? 0u : 1u);
        for (std::size_t pieceBytes : {std::size_t{250000}, std::size_t{400000}}) {
            const CPieceScope scope({pieceBytes, 2});
            const SResult got = InPieces(file.Fd(), ab, maxLine);
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(got.cards, expected.cards) << "piece " << pieceBytes << " bound " << maxLine;
            EXPECT_EQ(got.longLines, expected.longLines) << "piece " << pieceBytes << " bound " << maxLine;
        }
    }
}

// The stream starts at the descriptor's position, as one thread reads on from there.
TEST(PieceStream, StartsWhereTheDescriptorIs) {
    const std::string bytes = RandomLines(3, 300);
    CTempFile file(bytes);
    for (off_t from : {off_t{1}, off_t{4095}, off_t{4097}, static_cast<off_t>(bytes.size() / 2)}) {
        lseek(file.Fd(), from, SEEK_SET);
        CTempFile rest(std::string_view(bytes).substr(static_cast<std::size_t>(from)));
        const SResult expected = Sequential(rest.Fd(), {}, kMaxLineBytes);
        const CPieceScope scope({50, 2});
        const SResult got = InPieces(file.Fd(), {}, kMaxLineBytes, from);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.cards, expected.cards) << "from " << from;
        EXPECT_GT(got.writes, 1);
    }
}

// Anything but a regular file of two pieces or more is streamed in one thread, written in pieces
// now and then, the output before each long line.
TEST(PieceStream, OneThreadWritesBeforeEachLongLine) {
    std::string bytes;
    for (int i = 0; i < 2000; ++i) bytes += "ab^" + std::to_string(i) + "^y\n";
    bytes += std::string(200, 'z') + "\nab^last^y\n";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_LT(bytes.size(), 65536u);  // the pipe takes it all at once
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    std::string events;
    long long cards = 0;
    std::string error;
    const std::string_view ab[] = {"ab"};
    ASSERT_TRUE(StreamCardsInPieces(
        fds[0], ab, Keeps,
        [](SPiece& piece, long long line, const SCardSlice&) { piece.out += std::to_string(line) + " "; },
        [&](SPiece& piece) {
            events += piece.out;
            cards += piece.cards;
            return true;
        },
        [&](long long line) {
            events += "long " + std::to_string(line) + " ";
            return true;
        },
        &error, 100));
    close(fds[0]);
    EXPECT_EQ(cards, 2001);
    EXPECT_NE(events.find("1999 long 2000 2001 "), std::string::npos);
}

// A writer that says stop gets no more pieces, and the stream ends as a stream whose visitor
// stopped it: without an error.
TEST(PieceStream, StopsWhenTheWriterSaysSo) {
    const std::string bytes = RandomLines(2, 2000);
    CTempFile file(bytes);
    for (unsigned threads : {2u, 4u}) {
        const CPieceScope scope({16, threads});
        int writes = 0;
        std::string error;
        EXPECT_TRUE(StreamCardsInPieces(
            file.Fd(), {}, Keeps, [](SPiece&, long long, const SCardSlice&) {},
            [&](SPiece&) { return ++writes < 5; }, [](long long) { return true; }, &error));
        EXPECT_EQ(writes, 5);
        lseek(file.Fd(), 0, SEEK_SET);
    }
}

// What a visitor throws on any thread comes out of the stream on the caller's.
TEST(PieceStream, ExceptionOfAVisitorReachesTheCaller) {
    const std::string bytes = RandomLines(4, 2000);
    CTempFile file(bytes);
    const CPieceScope scope({64, 4});
    std::string error;
    EXPECT_THROW(StreamCardsInPieces(
                     file.Fd(), {}, Keeps,
                     [](SPiece&, long long line, const SCardSlice&) {
                         if (line == 1500) throw std::runtime_error("full");
                     },
                     [](SPiece&) { return true; }, [](long long) { return true; }, &error),
                 std::runtime_error);
}

// A read that fails ends the stream with its reason, after the pieces before it are written;
// nothing of the pieces after it is.
TEST(PieceStream, ReadErrorEndsTheStreamAfterThePiecesBefore) {
    const std::string bytes = RandomLines(5, 5000);
    CTempFile file(bytes);
    const SResult all = Sequential(file.Fd(), {}, kMaxLineBytes);
    static off_t s_failAt;
    constexpr std::size_t kPiece = 8192;
    for (off_t failAt :
         {off_t{0}, off_t{700}, static_cast<off_t>(bytes.size() / 2), static_cast<off_t>(bytes.size() - 3)}) {
        s_failAt = failAt;
        const CPieceScope scope({kPiece, 3, [](int fd, void* to, std::size_t size, off_t offset) -> ssize_t {
                                     if (offset + static_cast<off_t>(size) > s_failAt) {
                                         errno = EIO;
                                         return -1;
                                     }
                                     return pread(fd, to, size, offset);
                                 }});
        const SResult got = InPieces(file.Fd(), {}, kMaxLineBytes);
        EXPECT_FALSE(got.ok) << failAt;
        EXPECT_EQ(got.error, std::strerror(EIO));
        // The cards written are the first ones, and the pieces written are those before the
        // first read that reaches the failing byte.
        EXPECT_EQ(all.cards.substr(0, got.cards.size()), got.cards) << failAt;
        EXPECT_LE(static_cast<off_t>(got.writes * kPiece), failAt) << failAt;
        EXPECT_GT(static_cast<off_t>((got.writes + 2) * kPiece), failAt) << failAt;
    }
}

}  // namespace

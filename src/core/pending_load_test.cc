#include "core/pending_load.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "support/sanitizer.h"

namespace {

// A file in a scratch folder of its own, removed with it.
class CScratchFile {
public:
    explicit CScratchFile(const std::string& bytes) {
        char folder[] = "/tmp/pending_load_test.XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        m_folder = folder;
        m_path = m_folder + "/cards.cqdb";
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
    }
    ~CScratchFile() {
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

// Every card of `a` and `b`, field by field, and the bytes they were split from. From the last
// card back: the loader splits from the first, so a card taken early is read from a part that
// this thread splits itself, or waits for.
void ExpectSameCards(const CCardArray& a, const CCardArray& b, const std::string& name) {
    ASSERT_EQ(a.GetSize(), b.GetSize()) << name;
    EXPECT_EQ(a.Bytes(), b.Bytes()) << name;
    for (int pos = a.GetSize() - 1; pos >= 0; --pos) {
        ASSERT_EQ(a.Line(pos), b.Line(pos)) << name << " card " << pos;
        for (int field = 1; field <= kFieldCount; ++field)
            ASSERT_EQ(a.Field(pos, field), b.Field(pos, field))
                << name << " card " << pos << " field " << field;
    }
}

// Many cards, over several read buffers, huge pages and the parts the loader splits them in:
// long effects, names too long for the short layout, CR LF line ends, a '^' that is a
// character's second byte.
std::string ManyCards(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += "\xC4\xA7\xB7\xA8^card" + std::to_string(i);
        if (i % 97 == 0) bytes.append(300, 'n');
        bytes += "^^^^^^1^\x95^^301^";
        bytes.append(static_cast<std::size_t>(i % 700), static_cast<char>('a' + i % 26));
        bytes += (i % 3 == 0) ? "^7\r\n" : "^7\n";
    }
    return bytes;
}

std::string ShortLines(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += i % 2 ? "x^y\n" : "\xC4\xA7^\r\n";
    return bytes;
}

// Loaded on its thread, the database gives the cards a direct load gives, from the file's current
// position on.
TEST(PendingLoad, GivesTheCardsOfADirectLoad) {
    const struct {
        const char* name;
        std::string bytes;
        off_t from;
    } cases[] = {
        {"empty", "", 0},
        {"one card without a line end", "a^b^c", 0},
        {"empty lines and CR LF", "\n\r\n^\r\nx^y\n", 0},
        {"many cards", ManyCards(50'000), 0},  // over 16 MiB: faulted in ahead
        {"short lines, a card array over 16 MiB", ShortLines(800'000), 0},
        {"from the middle of a line", ManyCards(6'000), 12'345},
    };
    for (const auto& c : cases) {
        const CScratchFile file(c.bytes);
        const int direct = open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
        const int pending = open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(direct, 0);
        ASSERT_GE(pending, 0);
        ASSERT_EQ(lseek(direct, c.from, SEEK_SET), c.from);
        ASSERT_EQ(lseek(pending, c.from, SEEK_SET), c.from);
        CCardArray expected;
        ASSERT_TRUE(expected.LoadFromFd(direct)) << c.name;
        CCardArray cards;
        CPendingLoad load;
        ASSERT_TRUE(load.Start(cards, pending)) << c.name;
        EXPECT_TRUE(load.IsPending());
        std::string error = "not cleared";
        EXPECT_TRUE(load.Take(&error)) << c.name;
        EXPECT_EQ(error, "") << c.name;
        EXPECT_FALSE(load.IsPending());
        ExpectSameCards(cards, expected, c.name);
        EXPECT_EQ(cards.Bytes(), std::string_view(c.bytes).substr(static_cast<std::size_t>(c.from)))
            << c.name;
        close(direct);
        close(pending);
    }
}

// Take waits for the load to reach the end of its file: here a pipe whose writer is slow.
TEST(PendingLoad, TakeWaitsForTheEndOfTheFile) {
    const std::string bytes = ManyCards(3'000);  // over a pipe's buffer and the first read buffer
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    CCardArray cards;
    CPendingLoad load;
    ASSERT_TRUE(load.Start(cards, fds[0]));
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 40'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string_view part = std::string_view(bytes).substr(at, 40'000);
            if (write(fds[1], part.data(), part.size()) != static_cast<ssize_t>(part.size())) std::abort();
        }
        close(fds[1]);
    });
    std::string error;
    const bool ok = load.Take(&error);
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(cards.Bytes(), bytes);
    CCardArray expected;
    expected.LoadFromBytes(bytes);
    ExpectSameCards(cards, expected, "pipe");
}

// Cards taken while their lines are still being split may be replaced at once: the new load
// waits for the old one's thread to let go of them.
TEST(PendingLoad, CardsTakenEarlyCanBeReplacedAtOnce) {
    const CScratchFile file(ManyCards(50'000));
    for (int round = 0; round < 20; ++round) {
        const int fd = open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        CCardArray cards;
        CPendingLoad load;
        ASSERT_TRUE(load.Start(cards, fd));
        ASSERT_TRUE(load.Take(nullptr));
        ASSERT_EQ(cards.GetSize(), 50'000);
        EXPECT_EQ(cards.Field(49'999, 2), "card49999");
        cards.LoadFromBytes("a^b\n");
        EXPECT_EQ(cards.GetSize(), 1);
        EXPECT_EQ(cards.Field(0, 2), "b");
        load.Wait();
        close(fd);
    }
}

// A read that fails on the thread comes back from Take as from a direct load: the process's own
// memory file fails its first read.
TEST(PendingLoad, ReadErrorComesBackWithItsReason) {
    const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CCardArray cards;
    cards.LoadFromBytes("old^card\n");
    CPendingLoad load;
    ASSERT_TRUE(load.Start(cards, fd));
    std::string error;
    EXPECT_FALSE(load.Take(&error));
    close(fd);
    EXPECT_EQ(error, std::strerror(EIO));
    EXPECT_EQ(cards.GetSize(), 0);
}

#if !CARDQUERY_UNDER_ASAN  // see support/sanitizer.h
// Run in a child process: a sparse file of 1 GiB loaded on the thread with 256 MiB of address
// space to spare. 0 when Take throws std::bad_alloc, else what it did instead.
int LoadTooLargeUnderLimit() {
    const CScratchFile file("");
    const int fd = open(file.Path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t{1} << 30) != 0) return 10;
    unsigned long long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%llu", &pages) != 1) return 11;
    std::fclose(statm);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (256u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 12;
    CCardArray cards;
    CPendingLoad load;
    if (!load.Start(cards, fd)) return 13;
    try {
        std::string error;
        load.Take(&error);
        return 1;
    } catch (const std::bad_alloc&) {
        return cards.GetSize() == 0 ? 0 : 2;
    } catch (...) {
        return 3;
    }
}

TEST(PendingLoad, FileTooLargeForMemoryThrowsFromTake) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(LoadTooLargeUnderLimit()), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace

#include "core/file_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/card_loader.h"

namespace {

// A scratch file, removed with the object; open for reading and writing.
class CScratch {
public:
    explicit CScratch(const std::string& bytes) {
        char path[] = "/tmp/file_map_test.XXXXXX";
        m_fd = mkstemp(path);
        if (m_fd < 0) std::abort();
        m_path = path;
        if (write(m_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        lseek(m_fd, 0, SEEK_SET);
    }
    ~CScratch() {
        close(m_fd);
        unlink(m_path.c_str());
    }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_path;
};

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

char ReadByte(const char* p) {
    return *static_cast<const volatile char*>(p);
}

TEST(FileMap, MapsTheBytesFromAnyOffset) {
    const long page = sysconf(_SC_PAGESIZE);
    const struct {
        std::size_t size, offset;
    } cases[] = {
        {1, 0}, {5000, 4095}, {3 * 4096 + 7, 4096}, {10000, 9999}, {static_cast<std::size_t>(page), 1}};
    for (const auto& c : cases) {
        const std::string bytes = Pattern(c.size);
        const CScratch file(bytes);
        CFileMap map;
        ASSERT_TRUE(map.Map(file.Fd(), c.offset, c.size - c.offset)) << c.size << " from " << c.offset;
        EXPECT_EQ(std::string_view(map.Data(), map.Size()), std::string_view(bytes).substr(c.offset));
        EXPECT_FALSE(map.Faulted());
    }
}

// The file shrinks under the mapping: its lost pages read as zeros, and the map says so. The
// pages still in the file keep their bytes.
TEST(FileMap, AShortenedFileReadsAsZerosInsteadOfEndingTheProgram) {
    const std::size_t size = 5 * 4096;
    const CScratch file(Pattern(size));
    CFileMap map;
    ASSERT_TRUE(map.Map(file.Fd(), 0, size));
    ASSERT_EQ(ftruncate(file.Fd(), 100), 0);
    EXPECT_EQ(ReadByte(map.Data() + 99), Pattern(size)[99]);
    EXPECT_FALSE(map.Faulted()) << "the rest of the last page is zeros without a fault";
    EXPECT_EQ(ReadByte(map.Data() + 3 * 4096 + 5), '\0');
    EXPECT_TRUE(map.Faulted());
    EXPECT_EQ(ReadByte(map.Data() + size - 1), '\0');
    EXPECT_EQ(ReadByte(map.Data() + 99), Pattern(size)[99]);
    map.Reset();
    EXPECT_FALSE(map.Faulted());

    // A second mapping starts unmarked.
    ASSERT_EQ(ftruncate(file.Fd(), static_cast<off_t>(size)), 0);
    ASSERT_TRUE(map.Map(file.Fd(), 0, size));
    EXPECT_EQ(ReadByte(map.Data() + size - 1), '\0');
    EXPECT_FALSE(map.Faulted());
}

// A SIGBUS from memory that is not one of our mappings still ends the program.
TEST(FileMapDeathTest, AFaultOutsideOurMappingsStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const CScratch file(Pattern(3 * 4096));
            CFileMap ours;  // the handler is in place
            if (!ours.Map(file.Fd(), 0, 4096)) std::_Exit(0);
            void* theirs = mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, file.Fd(), 0);
            if (theirs == MAP_FAILED || ftruncate(file.Fd(), 0) != 0) std::_Exit(0);
            ReadByte(static_cast<const char*>(theirs) + 2 * 4096);
            std::_Exit(0);
        },
        "");
}

// The loader maps a regular file. One shortened while its lines are split is read again as it
// now is; one shortened after loading leaves its cards readable.
TEST(FileMap, TheLoaderSurvivesAFileShortenedUnderIt) {
    std::string bytes;
    for (int i = 0; i < 2000; ++i)
        bytes += "card" + std::to_string(i) + "^kind^" + std::string(40, 'x') + "\n";
    const std::size_t kept = 10 * 4096 + 17;  // inside a line
    {
        const CScratch file(bytes);
        static std::size_t s_kept;
        s_kept = kept;
        SetLoaderMapHook([](int fd) {
            if (ftruncate(fd, static_cast<off_t>(s_kept)) != 0) std::abort();
        });
        CCardArray cards;
        std::string error = "not cleared";
        const bool ok = cards.LoadFromFd(file.Fd(), &error);
        SetLoaderMapHook(nullptr);
        EXPECT_TRUE(ok);
        EXPECT_EQ(error, "not cleared");
        CCardArray expected;
        expected.LoadFromBytes(std::string_view(bytes).substr(0, kept));
        EXPECT_EQ(cards.Bytes(), expected.Bytes());
        ASSERT_EQ(cards.GetSize(), expected.GetSize());
        for (int pos = 0; pos < cards.GetSize(); ++pos) EXPECT_EQ(cards.Line(pos), expected.Line(pos));
    }
    {
        const CScratch file(bytes);
        CCardArray cards;
        ASSERT_TRUE(cards.LoadFromFd(file.Fd()));
        ASSERT_EQ(cards.GetSize(), 2000);
        ASSERT_EQ(ftruncate(file.Fd(), 2 * 4096), 0);
        EXPECT_EQ(cards.Field(1999, 1), std::string(8, '\0'));
        EXPECT_EQ(cards.Line(0), std::string_view(bytes).substr(0, bytes.find('\n')))
            << "the pages still in the file keep their bytes";
    }
}

}  // namespace

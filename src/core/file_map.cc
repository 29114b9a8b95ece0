#include "core/file_map.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

namespace {

// The mappings the handler may answer for. A fixed table, because the handler may neither lock
// nor allocate; a load maps one file, so a few slots are plenty, and with none free the caller
// reads instead.
struct SSlot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};
constexpr int kSlots = 16;
SSlot g_slots[kSlots];

std::uintptr_t g_pageSize = 4096;
struct sigaction g_previous {};
std::once_flag g_installed;
bool g_handlerInstalled = false;

void OnSigbus(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (SSlot& slot : g_slots) {
        if (addr < slot.begin.load(std::memory_order_acquire) ||
            addr >= slot.end.load(std::memory_order_acquire))
            continue;
        // Only the page that failed: after a disk error the pages around it are still good.
        void* page = reinterpret_cast<void*>(addr & ~(g_pageSize - 1));
        if (mmap(page, g_pageSize, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            slot.faulted.store(true, std::memory_order_release);
            errno = savedErrno;
            return;  // the read is made again and finds zeros
        }
        break;
    }
    errno = savedErrno;
    // Not one of ours: whatever would have happened without us.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(sig, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
    } else {
        signal(SIGBUS, SIG_DFL);  // the fault recurs on return and ends the program
    }
}

void InstallHandler() {
    if (const long size = sysconf(_SC_PAGESIZE); size > 0) g_pageSize = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = OnSigbus;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    g_handlerInstalled = sigaction(SIGBUS, &action, &g_previous) == 0;
}

// The same file opened anew. A mapping holds on to the open file it was made from, and with it to
// any lock taken on that: made from the caller's descriptor, it would keep the caller's lock after
// the caller has closed the file. -1 when the file cannot be opened again.
int OpenAgain(int fd) {
    const int again = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (again < 0) return -1;
    struct stat was {
    }, now{};
    if (fstat(fd, &was) != 0 || fstat(again, &now) != 0 || was.st_dev != now.st_dev ||
        was.st_ino != now.st_ino) {
        close(again);
        return -1;
    }
    return again;
}

int ClaimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (g_slots[i].used.compare_exchange_strong(expected, true)) return i;
    }
    return -1;
}

}  // namespace

bool CFileMap::Map(int fd, std::uint64_t offset, std::size_t size) {
    Reset();
    std::call_once(g_installed, InstallHandler);
    if (size == 0 || !g_handlerInstalled) return false;
    const std::uint64_t start = offset / g_pageSize * g_pageSize;
    const auto lead = static_cast<std::size_t>(offset - start);
    if (size > std::numeric_limits<std::size_t>::max() - lead ||
        start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    const int slot = ClaimSlot();
    if (slot < 0) return false;
    const std::size_t length = lead + size;
    const int own = OpenAgain(fd);
    void* base =
        own < 0 ? MAP_FAILED : mmap(nullptr, length, PROT_READ, MAP_PRIVATE, own, static_cast<off_t>(start));
    if (own >= 0) close(own);
    if (base == MAP_FAILED) {
        g_slots[slot].used.store(false);
        return false;
    }
    // Read ahead from a cold disk while the first pages are split.
    madvise(base, length, MADV_WILLNEED);
    SSlot& s = g_slots[slot];
    s.faulted.store(false);
    s.begin.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
    s.end.store(reinterpret_cast<std::uintptr_t>(base) + length, std::memory_order_release);
    m_pBase = base;
    m_nMapped = length;
    m_pData = static_cast<const char*>(base) + lead;
    m_nSize = size;
    m_nSlot = slot;
    return true;
}

void CFileMap::Reset() noexcept {
    if (m_pBase == nullptr) return;
    SSlot& s = g_slots[m_nSlot];
    s.begin.store(0, std::memory_order_release);
    s.end.store(0, std::memory_order_release);
    munmap(m_pBase, m_nMapped);
    s.used.store(false);
    m_pBase = nullptr;
    m_nMapped = 0;
    m_pData = nullptr;
    m_nSize = 0;
    m_nSlot = -1;
}

bool CFileMap::Faulted() const {
    return m_nSlot >= 0 && g_slots[m_nSlot].faulted.load(std::memory_order_acquire);
}

// A load of the card database started before the window needs it: the file is mapped and its
// lines counted on a thread of its own while the platform starts up. The window takes the cards
// when it fills its list, while the thread goes on splitting their lines.
#pragma once

#include <future>
#include <string>

#include "core/card_loader.h"

class CPendingLoad {
public:
    CPendingLoad() = default;
    CPendingLoad(const CPendingLoad&) = delete;
    CPendingLoad& operator=(const CPendingLoad&) = delete;
    // Waits for a load that was never taken: its thread writes into the cards until it ends.
    ~CPendingLoad();

    // Starts `cards.LoadFromFd(fd)` on a thread; one load for each CPendingLoad. Until Take,
    // nothing else may touch `cards` or read from `fd`. False, with nothing started, when no
    // thread can be had: then load directly.
    bool Start(CCardArray& cards, int fd);
    bool IsPending() const { return m_outcome.valid() && !m_bTaken; }
    // Waits for the load's thread to end.
    void Wait() const;
    // Waits until the cards can be read, and gives the load's outcome as LoadFromFd does: false
    // with the system's reason in `error` after a read error, std::bad_alloc rethrown when the
    // file did not fit in memory. The thread may still be splitting lines when this returns;
    // reading a card splits its part first (card_loader.h). Precondition: IsPending(); afterwards
    // it is not.
    bool Take(std::string* error);

private:
    struct SOutcome {
        bool ok = false;
        std::string error;
    };
    std::future<SOutcome> m_outcome;
    CLoadHelp m_help;  // tells Take when the cards can be read
    bool m_bTaken = false;
};

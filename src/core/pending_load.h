// A load of the card database started before the window needs it: the file is read and split on
// a thread of its own while the platform starts up, and the window takes the outcome when it
// fills its list.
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
    bool IsPending() const { return m_outcome.valid(); }
    // Waits for a pending load to end without taking its outcome.
    void Wait() const;
    // Waits for the load, splitting part of the file meanwhile, and gives its outcome as
    // LoadFromFd does: false with the system's reason in `error` after a read error, std::bad_alloc
    // rethrown when the file did not fit in memory. Precondition: IsPending(); afterwards it is not.
    bool Take(std::string* error);

private:
    struct SOutcome {
        bool ok = false;
        std::string error;
    };
    std::future<SOutcome> m_outcome;
    CLoadHelp m_help;  // Take splits part of the file while it waits
};

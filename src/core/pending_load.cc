/*
 * Runs a load through std::async; its outcome comes early through m_help, or else from the future.
 */
#include "core/pending_load.h"

#include <system_error>
#include <utility>

CPendingLoad::~CPendingLoad() {
    Wait();
}

void CPendingLoad::Wait() const {
    // Before Start and after the get() in Take the future is invalid and must not be waited on.
    if (m_outcome.valid()) m_outcome.wait();
}

bool CPendingLoad::Start(CCardArray& cards, int fd) {
    try {
        m_outcome = std::async(std::launch::async, [this, &cards, fd] {
            SOutcome outcome;
            outcome.ok = cards.LoadFromFd(fd, &outcome.error, &m_help);
            return outcome;
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CPendingLoad::Take(std::string* error) {
    // The early return below leaves the future valid, so IsPending needs this flag.
    m_bTaken = true;
    if (m_help.Wait()) {  // published: nothing can fail any more
        if (error) error->clear();
        return true;
    }
    SOutcome outcome = m_outcome.get();  // rethrows what the load threw
    if (error) *error = std::move(outcome.error);
    return outcome.ok;
}

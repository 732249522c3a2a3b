/*
 * Raises real signals at a kx::TerminationWatcher and checks that they come out of the event loop
 * as Qt signals in the order raised, and that destroying the watcher restores the earlier SIGHUP
 * handler and frees the place for another.
 */
#include "core/termination_watcher.h"

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

namespace {

volatile std::sig_atomic_t g_before = 0;
void handlerBefore(int) { g_before = 1; }

TEST(TerminationWatcher, EachSignalArrivesInTheEventLoopAndTheOldHandlerComesBack)
{
    std::signal(SIGHUP, handlerBefore);
    {
        kx::TerminationWatcher watcher;
        ASSERT_TRUE(watcher.isWatching());
        kx::TerminationWatcher second;
        EXPECT_FALSE(second.isWatching()) << "one self-pipe per process";
        QSignalSpy spy(&watcher, &kx::TerminationWatcher::terminationRequested);
        for (int s : kx::TerminationWatcher::kWatchedSignals)
            ::raise(s);
        // The handler only writes to the pipe; the loop reads it later.
        while (spy.count() < 3 && spy.wait(10000)) {
        }
        ASSERT_EQ(spy.count(), 3);
        EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
        EXPECT_EQ(spy.at(1).at(0).toInt(), SIGINT);
        EXPECT_EQ(spy.at(2).at(0).toInt(), SIGHUP);
        // Still 0, because the watcher's handler stands in for handlerBefore while it lives.
        EXPECT_EQ(g_before, 0);
    }
    ::raise(SIGHUP);
    // raise() returns only after the handler has run, so the flag can be read at once.
    EXPECT_EQ(g_before, 1);
    std::signal(SIGHUP, SIG_DFL);
    kx::TerminationWatcher again;
    EXPECT_TRUE(again.isWatching()) << "free again once the first is gone";
}

} // namespace

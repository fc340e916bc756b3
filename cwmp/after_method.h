// State-file writes that an ACS method asks for while the dispatcher holds
// its locks ("fr.conf" once "0 BOOTSTRAP" is delivered, "dl.conf" once a
// TransferComplete is settled, the task file of a FactoryReset). A write to
// flash may take long, and local requests wait for those locks: so the
// session handler collects such writes around each method (AfterMethod)
// and runs them once it has released the locks, before it queues the
// method's reply or reads the next message. A write asked for anywhere
// else (the start-up, a runner) runs at once.
//
// Threads: collecting is per thread; only the session's handler thread
// collects, one method at a time.
#pragma once

#include <functional>
#include <vector>

// Runs work now, or, while this thread collects, when the collection runs.
void after_method(std::function<void()> work);

// Collects this thread's after_method work from its construction until
// run() (or its destruction), which runs what was collected, in order.
class AfterMethod {
public:
    AfterMethod();
    ~AfterMethod();
    AfterMethod(const AfterMethod &) = delete;
    AfterMethod &operator=(const AfterMethod &) = delete;

    // Ends the collection and runs its work; no lock may be held.
    void run();

private:
    friend void after_method(std::function<void()> work);
    std::vector<std::function<void()>> work_;
    bool collecting_ = true;
};

// State-file writes after an ACS method: see after_method.h.
#include "after_method.h"

#include <utility>

namespace {

// The collection of this thread, or NULL.
thread_local AfterMethod *collection = nullptr;

} // namespace

void after_method(std::function<void()> work)
{
    if (collection)
        collection->work_.push_back(std::move(work));
    else
        work();
}

AfterMethod::AfterMethod() { collection = this; }

AfterMethod::~AfterMethod() { run(); }

void AfterMethod::run()
{
    if (!collecting_)
        return;
    collecting_ = false;
    collection = nullptr;
    for (std::function<void()> &w : work_)
        w();
    work_.clear();
}

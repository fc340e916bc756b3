// The agent's exported functions, as the stand-ins that live in the agent's
// process reach them: looked up at run time, so that the stand-ins also
// load into a process without the agent (they then do without).
#pragma once

#include <dlfcn.h>

// fn := the process's function name; false when the process has none.
template <typename F> bool resolve(const char *name, F &fn)
{
    fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    return fn != nullptr;
}

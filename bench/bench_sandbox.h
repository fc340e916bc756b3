// One sandbox for a benchmark that runs the agent's code in its own
// process: made from the build, handed to run, and removed with its local
// queues afterwards.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "local_ipc.h"
#include "test_child.h"

// run(root, reps) in a fresh sandbox; its result, or 1 when the sandbox
// cannot be made. name labels the temporary folder and the message.
inline int bench_in_sandbox(const char *name, int reps, int (*run)(const std::string &, int))
{
    std::string tmpl = std::string("/tmp/cpe-bench-") + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return 1;
    const std::string root = tmpl;
    int rc = 1;
    if (run_command({CPE_SOURCE_DIR "/tools/sandbox", root, "--build", CPE_BUILD_DIR, "--force"},
                    root + "/sandbox.out") != 0)
        fprintf(stderr, "bench_%s: sandbox failed (%s/sandbox.out)\n", name, root.c_str());
    else
        rc = run(root, reps);
    fflush(stdout);
    remove_local_ipc(root);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}

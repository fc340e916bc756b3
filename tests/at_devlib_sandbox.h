// A sandbox with the fixture device library at_devlib installed as
// "/kvrom/lib/libdev.so", and the agent's log, at debug level for every
// module, in its file "/var/cpe.log" for the tests to read.
#pragma once

#include <stdio.h>

#include <string>

#include "logger.h"
#include "test_sandbox.h"

class AtDevlibSandbox : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        def_level = LOG_DEBUG;
        log_out_mode = 1;
        snprintf(log_module, sizeof log_module, "all");
        link_fixture_lib("at_devlib", "/kvrom/lib/libdev.so");
    }
    void TearDown() override
    {
        log_out_mode = 0;
        Sandbox::TearDown();
    }
    std::string log() const { return read("/var/cpe.log"); }
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }
};

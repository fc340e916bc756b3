// Shared set-up of the value-tree tests: an empty value tree and the small
// definition file tests/data/mib_param.xml as "/kvconf/param.xml".
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "global_res.h"
#include "mib_create.h"
#include "test_sandbox.h"
#include "utils.h"

inline std::string mib_read_source(const std::string &rel)
{
    std::ifstream in(std::string(CPE_SOURCE_DIR) + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class MibTreeTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        freeObjTree(&cpe_mib_root);
        tr069mib_saved();
        write("/kvconf/param.xml", mib_read_source("tests/data/mib_param.xml"));
    }
    void TearDown() override
    {
        freeObjTree(&cpe_mib_root);
        Sandbox::TearDown();
    }
    // Builds the access tree from "/kvconf/param.xml"; true on success.
    bool build_access_tree()
    {
        strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
        return init_object_tree() == 0;
    }
};

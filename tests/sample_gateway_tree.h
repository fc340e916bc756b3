// The sample gateway's access tree and generated device library loaded in
// this process (on the root that tools/sandbox lays out), with the locks
// and the changed-parameter list that building a CPE request needs, and
// the envelope under xmlroot as text, checked by the test ACS's CWMP
// schema validator.
#pragma once

#include <mxml.h>
#include <string.h>

#include <string>

#include "accessTree_init.h"
#include "global_res.h"
#include "rpc_test_helpers.h"
#include "sync_and_mutex.h"
#include "test_child.h"
#include "test_sandbox.h"
#include "tr069_param_change.h"

class SampleGatewayTree : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
        strcpy(param_conf_path, "/kvconf/param.xml");
        ASSERT_EQ(init_object_tree(), 0);
        ASSERT_EQ(init_sync_and_mutex(), 0);
        ASSERT_EQ(init_changed_param_name_list(), 0);
    }
    void TearDown() override
    {
        drop();
        Sandbox::TearDown();
    }
    // Frees the parsed request and the reply root (xmltop, xmlroot).
    void drop() { rpc_test::free_messages(); }
    // The envelope under xmlroot as text, without the XML declaration.
    std::string envelope_text() const { return rpc_test::xml_text(mxmlGetFirstChild(xmlroot)); }
    // The envelope text checked by the test ACS's schema validator; "" when
    // valid, else the validator's exit status and message.
    std::string schema_errors(const std::string &text) const
    {
        std::string msg = path("/msg.xml"), err = path("/schema.err");
        write("/msg.xml", text);
        std::string code =
            "import sys; sys.path.insert(0, sys.argv[1]); from acs import schema\n"
            "ok, e = schema.Validator(sys.argv[2]).check(open(sys.argv[3], 'rb').read())\n"
            "open(sys.argv[4], 'w').write(e); sys.exit(0 if ok else 1)\n";
        int rc = run_command({CPE_PYTHON_ARGV, "-c", code, CPE_SOURCE_DIR "/tools",
                              CPE_SOURCE_DIR "/tests/conformance/cwmp-1-0.xsd", msg, err});
        return rc == 0 ? "" : "validator exit " + std::to_string(rc) + ": " + read("/schema.err");
    }
};

// A private device root per test: CPE_ROOT points at a fresh temporary
// directory, with helpers to lay out files and read what the agent wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_ipc.h"


class Sandbox : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of the device path p ("/kvconf/x" -> root + "/kvconf/x").
    std::string path(const std::string &p) const { return root_ + p; }
    // Writes text to the device path p, creating directories.
    void write(const std::string &p, const std::string &text, int mode = 0644) const;
    // Content of the device path p ("" when missing).
    std::string read(const std::string &p) const;
    bool exists(const std::string &p) const;
    // Permission bits of the device path p, -1 when it cannot be stat'ed.
    int file_mode(const std::string &p) const;
    // Lines of sim/journal.
    std::string journal() const { return read("/sim/journal"); }

    // Lays out the sample gateway in this root with tools/sandbox (the
    // test build's agent, --force, a log of 1 GiB, then options), its
    // output in the device file "/sandbox.out". The tool's exit status, -1
    // when it did not run.
    int lay_out_sample_gateway(const std::vector<std::string> &options = {}) const;
    // Lays out the sample gateway and loads its access tree and value tree
    // into this process; call with ASSERT_NO_FATAL_FAILURE.
    void load_sample_gateway_trees() const;
    // Links the device path device_path (directories created) to the test
    // library libfixture_<fixture>.so of this build.
    void link_fixture_lib(const std::string &fixture, const std::string &device_path) const;

    std::string root_;
#ifdef __SANITIZE_THREAD__
    std::string tsan_options_; // the test's own, restored by TearDown
#endif
};

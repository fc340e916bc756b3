// A private device root per test: CPE_ROOT points at a fresh temporary
// directory, with helpers to lay out files and read what the agent wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>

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
    // Lines of sim/journal.
    std::string journal() const { return read("/sim/journal"); }

    std::string root_;
};

// A mount namespace of this test process (and of the agents it starts)
// whose mounts do not reach the rest of the machine: what a test mounts
// there goes with the process.
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

// Call with ASSERT_NO_FATAL_FAILURE.
inline void enter_private_mounts()
{
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "no mount namespace: " << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << "mounts cannot be made private: " << strerror(errno);
}

// What a call of the client library printed on standard output.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

// What call returned and printed (checked after the capture, so that a
// failure's report is not captured with it).
struct Printed {
    int rc;
    std::string out;
};

inline Printed printed(const std::function<int()> &call)
{
    testing::internal::CaptureStdout();
    int rc = call();
    return {rc, testing::internal::GetCapturedStdout()};
}

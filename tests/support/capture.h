// SPDX-License-Identifier: MIT
// What a piece of code prints: the tests' one way to capture it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

struct Output {
    std::string out;
    std::string err;
};

// Runs `body` with standard output and error captured; C stdio buffers are
// flushed first, so nothing printed by `body` is left behind.
inline Output captured(const std::function<void()>& body)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    (void)fflush(stdout);
    (void)fflush(stderr);
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

}  // namespace testsupport

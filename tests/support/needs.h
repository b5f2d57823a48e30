// What a test needs of the machine: an X display, tools on PATH, a JACK
// server. Without them a test is skipped on a developer's machine, and
// fails under CI (CI=true), whose test environment always starts them: a
// run there that only skipped would pass without having tested anything.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// Whether the tests run under CI: the variable CI is "true".
bool UnderCi();

// What is missing, as a sentence that says how to get it; empty when it
// is there.
std::string MissingDisplay();                                    // DISPLAY set to an X display
std::string MissingTools(const std::vector<std::string>& tools); // programs on PATH
std::string MissingJackServer();                                 // a JACK server answering

// In-process tests with real input need Qt's xcb platform: what is wrong
// when the platform in use (QGuiApplication::platformName()) is another.
std::string MissingXcb(const std::string& platformName);

} // namespace testsupport

// In a test or its SetUp: when why (a sentence, empty when nothing is
// missing) is not empty, skips the test, or fails it under CI.
#define QUORVEL_NEED(why)                  \
    do {                                   \
        const std::string whyNot_ = (why); \
        if (!whyNot_.empty()) {            \
            if (testsupport::UnderCi())    \
                FAIL() << whyNot_;         \
            GTEST_SKIP() << whyNot_;       \
        }                                  \
    } while (0)

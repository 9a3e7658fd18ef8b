#pragma once

// What the home and layout tests expect of a failed path lookup.

#include "common/home.h"

#include <gtest/gtest.h>

#include <string>

namespace qov::testing {

// A failure whose text is `message`, a colon and a cause.
inline void expect_failure(const PathResult& result, const std::string& message) {
    ASSERT_FALSE(result.has_value()) << "got " << result->string();
    const std::string text = result.error().text();
    EXPECT_TRUE(text.starts_with(message + ": ")) << text;
    EXPECT_GT(text.size(), message.size() + 2) << "the cause is missing";
}

}  // namespace qov::testing

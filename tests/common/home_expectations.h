#pragma once

// What the home and layout tests expect of a failed path lookup.

#include "common/home.h"

#include <gtest/gtest.h>

#include <string>

namespace qov::testing {

// A failure whose text is `message`, a colon and a cause.
inline void expect_failure(const PathResult& result, const std::string& message) {
    ASSERT_FALSE(result.has_value()) << "got " << result->string();
    EXPECT_TRUE(result.error().starts_with(message + ": ")) << result.error();
    EXPECT_GT(result.error().size(), message.size() + 2) << "the cause is missing";
}

}  // namespace qov::testing

#pragma once

// A home with a layout, and the listener's way of waiting for a writer's
// outcome, for the spool writer's tests.

#include "owl/listener/spool_writer.h"

#include "common/layout.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace qov::testing {

class SpoolWriterTest : public ::testing::Test {
protected:
    // Waits on the outcome signal as the listener does, then takes the outcome.
    static std::optional<SpoolWriter::Outcome> outcome_of(SpoolWriter& writer) {
        const std::array<const platform::TcpConnection*, 1> signal{&writer.outcome_signal()};
        std::vector<bool> readable;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_TRUE(platform::wait_readable(signal, readable, std::chrono::milliseconds(1000)));
            if (readable[0]) return writer.take_outcome();
        }
        return std::nullopt;
    }

    TempHome home;
    Layout layout{home.home()};
};

}  // namespace qov::testing

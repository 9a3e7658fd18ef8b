// replace_file promises that a reader sees the old or the new content, never
// a mixture, also when several threads of one process replace the same file
// at once (the harness runs cases on threads, and stop rewrites the session
// cache with it).

#include "platform/files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;

TEST(ReplaceFile, ThreadsReplacingOneFileNeverMixTheirContents) {
    TempHome home;
    fs::create_directories(home.root() / "dir");
    const fs::path file = home.root() / "dir" / "file";
    // Different lengths, so that one writer's text inside another's shows.
    const std::vector<std::string> contents{std::string(70'000, 'a'), std::string(3'000, 'b'),
                                            std::string(30'000, 'c')};
    write_text(file, contents[0]);

    std::atomic<bool> writing{true};
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    std::thread reader([&] {
        while (writing) {
            const std::string now = read_text(file);
            bool whole = false;
            for (const auto& content : contents) whole = whole || now == content;
            if (!whole) ++mixed;
        }
    });
    std::vector<std::thread> writers;
    for (const auto& content : contents) {
        writers.emplace_back([&, content] {
            for (int i = 0; i < 300; ++i) {
                if (!platform::replace_file(file, content)) ++failed;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    writing = false;
    reader.join();

    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.root() / "dir")) ++entries;
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

}  // namespace
}  // namespace qov::testing

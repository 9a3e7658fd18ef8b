#pragma once

// A fresh temporary home for one test: QOV_HOME points at it while the object
// lives, and the directory is removed afterwards.

#include "platform/platform.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qov::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // The temporary directory; QOV_HOME names `root() / "home"`, which does not
    // exist until something resolves the home.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path owlery() const { return home() / "owlery"; }
    std::filesystem::path perch(const std::string& id) const { return owlery() / platform::path_from_utf8(id); }

private:
    std::filesystem::path root_;
    std::optional<std::string> previous_;
};

// Sets or unsets an environment variable for a scope and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Whole-file helpers for fixtures.
void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);

}  // namespace qov::testing

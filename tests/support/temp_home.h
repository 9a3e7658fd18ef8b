#pragma once

// A fresh temporary home for one test, removed afterwards. Its layout is the
// way in for code under test; the environment is left alone unless a test
// asks for QOV_HOME to name it (TempHomeInEnvironment).

#include "common/layout.h"
#include "platform/path_text.h"
#include "support/error_text.h"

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

    // The temporary directory; the home is `root() / "home"`, which does not
    // exist until something creates it.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path owlery() const { return home() / "owlery"; }
    std::filesystem::path perch(const std::string& id) const { return owlery() / platform::path_from_utf8(id); }
    Layout layout() const { return Layout(home()); }

private:
    std::filesystem::path root_;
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

// A temporary home that QOV_HOME names while the object lives: for the tests
// of the entry points that resolve the home themselves, and of programs
// started as child processes, which inherit the environment.
class TempHomeInEnvironment : public TempHome {
public:
    TempHomeInEnvironment() : variable_("QOV_HOME", platform::path_to_utf8(home())) {}

private:
    ScopedEnvironment variable_;
};

// Whole-file helpers for fixtures.
void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);

}  // namespace qov::testing

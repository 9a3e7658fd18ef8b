// The Windows side of the platform layer: the environment read as UTF-16, the
// home chain under LOCALAPPDATA and USERPROFILE, wide paths, processes and
// files. Values a UTF-8 string cannot carry (an unpaired surrogate) are set
// through the wide API directly.

#include "common/home.h"
#include "common/sqlite_connection.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"

#include "support/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;

using testing::ChildProcess;
using testing::ScopedEnvironment;
using testing::TempHome;
using testing::TempHomeInEnvironment;

// D800 is a high surrogate with no low one after it, so the string has no UTF-8 form.
const std::wstring lone_surrogate = L"C:\\bad\xD800name";
// The first character is one UTF-16 unit and three UTF-8 bytes; the second needs a surrogate pair
// and four bytes. Together they exercise both conversion paths.
const std::string snowman_clef = "\xE2\x98\x83\xF0\x9D\x84\x9E";  // U+2603 U+1D11E

// Sets a variable to a raw UTF-16 value for the object's lifetime.
class WideVariable {
public:
    // Saves the present value, then sets the new one; nullopt removes the variable, while an empty
    // string sets it to empty. The name is kept as a pointer, so it must outlive the object, as
    // the literals used here do.
    WideVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        const DWORD length = ::GetEnvironmentVariableW(name, nullptr, 0);
        // With no buffer the call returns the size needed including the terminating NUL, so a
        // variable that is set but empty gives 1 and only a missing one gives 0.
        if (length > 0) {
            std::wstring previous(length, L'\0');
            // The second call returns the length without the NUL. For "abc" the first call gives 4
            // and this one 3, and the resize drops the extra character.
            previous.resize(::GetEnvironmentVariableW(name, previous.data(), length));
            previous_ = previous;
        }
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    // A null value deletes the variable, which restores the state of one that was not set before.
    ~WideVariable() { ::SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }
    // A copy would restore the old value a second time, possibly over a newer one.
    WideVariable(const WideVariable&) = delete;
    WideVariable& operator=(const WideVariable&) = delete;

private:
    const wchar_t* name_;
    // Holds nullopt when the variable did not exist on construction.
    std::optional<std::wstring> previous_;
};

TEST(WindowsEnvironment, ReadsUnicodeTextThroughTheWideApi) {
    struct Case {
        const char* name;
        std::optional<std::wstring> value;
        std::optional<std::string> expected;
    };
    // Set but empty and not set must stay distinct: the first gives an empty string, the second
    // nullopt. Text that is not valid UTF-16 gives nullopt too, not a string with replacement
    // characters.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", L"", std::string()},
        {"non-ASCII", L"\x2603\xD834\xDD1E", snowman_clef},
        {"longer than a first guess", std::wstring(5000, L'x'), std::string(5000, 'x')},
        {"unpaired surrogate counts as unset", lone_surrogate, std::nullopt},
        {"reversed surrogate pair counts as unset", L"\xDD1E\xD834", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WideVariable variable(L"QOV_TEST_VALUE", c.value);
        EXPECT_EQ(platform::environment_variable("QOV_TEST_VALUE"), c.expected);
    }
}

TEST(WindowsDefaultHome, FollowsLocalAppDataThenUserProfile) {
    struct Case {
        const char* name;
        std::optional<std::wstring> local_app_data;
        std::optional<std::wstring> user_profile;
        fs::path expected;
    };
    // A usable LOCALAPPDATA wins and gets only qov appended. Empty, unset or invalid, it gives way
    // to USERPROFILE, to which AppData\Local\qov is added. An empty USERPROFILE still counts as
    // set, hence the relative path in the last row.
    const std::vector<Case> cases = {
        {"LOCALAPPDATA", L"C:\\Users\\\x00E9l\\AppData\\Local", L"C:\\Users\\other",
         fs::path(L"C:\\Users\\\x00E9l\\AppData\\Local\\qov")},
        {"LOCALAPPDATA empty", L"", L"C:\\Users\\u", fs::path(L"C:\\Users\\u\\AppData\\Local\\qov")},
        {"LOCALAPPDATA unset", std::nullopt, L"C:\\Users\\u", fs::path(L"C:\\Users\\u\\AppData\\Local\\qov")},
        {"LOCALAPPDATA not valid Unicode", lone_surrogate, L"C:\\Users\\u",
         fs::path(L"C:\\Users\\u\\AppData\\Local\\qov")},
        {"USERPROFILE empty gives a relative home", std::nullopt, L"", fs::path(L"AppData\\Local\\qov")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set or removed for each row, so the values of the account running the
        // test have no influence.
        WideVariable local(L"LOCALAPPDATA", c.local_app_data);
        WideVariable profile(L"USERPROFILE", c.user_profile);
        const auto home = platform::default_home();
        ASSERT_TRUE(home.has_value()) << home.error().text();
        // Compares the native text, since path equality would accept a different separator style.
        EXPECT_EQ(home->native(), c.expected.native());
    }
}

TEST(WindowsDefaultHome, FailsWithTheCauseWhenUserProfileIsUnusable) {
    const std::string message = "LOCALAPPDATA or USERPROFILE must be set on Windows: ";
    struct Case {
        std::optional<std::wstring> local_app_data;
        std::optional<std::wstring> user_profile;
        std::string expected;
    };
    // The state of LOCALAPPDATA does not show in the message; the cause named is that of
    // USERPROFILE, the last one tried. An invalid value is told apart from a missing one here,
    // although environment_variable returns nullopt for both.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, message + "USERPROFILE is not set"},
        {L"", std::nullopt, message + "USERPROFILE is not set"},
        {lone_surrogate, std::nullopt, message + "USERPROFILE is not set"},
        {std::nullopt, lone_surrogate, message + "USERPROFILE is not valid Unicode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        WideVariable local(L"LOCALAPPDATA", c.local_app_data);
        WideVariable profile(L"USERPROFILE", c.user_profile);
        const auto home = platform::default_home();
        ASSERT_FALSE(home.has_value());
        EXPECT_EQ(home.error().text(), c.expected);
    }
}

TEST(WindowsDefaultHome, QovHomeThatIsNotUnicodeIsAnErrorNotAnotherHome) {
    // The other programs sharing the home read QOV_HOME as Unicode text and
    // could not find such a directory; falling back would let `stop --all`
    // stop the owls of a home nobody named.
    TempHome temp;
    // A usable fallback is offered on purpose, so that an error can only come from QOV_HOME.
    WideVariable local_app_data(L"LOCALAPPDATA", (temp.root() / L"local").native());
    WideVariable qov_home(L"QOV_HOME", lone_surrogate);
    const auto home = home_dir();
    ASSERT_FALSE(home.has_value()) << home->string();
    EXPECT_TRUE(home.error().text().starts_with("QOV_HOME is set but is not valid Unicode text"))
        << home.error().text();
    // The fallback must not even have been created on the way to the error.
    EXPECT_FALSE(fs::exists(temp.root() / L"local"));
}

TEST(WindowsDefaultHome, HomeDirCreatesTheHomeUnderLocalAppData) {
    TempHomeInEnvironment temp;
    // QOV_HOME is consulted ahead of LOCALAPPDATA, as the test above shows, so it must be out of
    // the way here.
    ScopedEnvironment qov_home("QOV_HOME", std::nullopt);
    const fs::path local = temp.root() / (platform::path_from_utf8(snowman_clef).native() + L" local");
    fs::create_directories(local);
    WideVariable local_app_data(L"LOCALAPPDATA", local.native());
    // Only the local directory exists so far; the call has to create both qov and owlery below it.
    const auto owlery = owlery_dir();
    ASSERT_TRUE(owlery.has_value()) << owlery.error().text();
    EXPECT_EQ(*owlery, local / L"qov" / L"owlery");
    EXPECT_TRUE(fs::is_directory(local / L"qov" / L"owlery"));
}

TEST(WindowsPaths, Utf8RoundTripNeverUsesTheAnsiCodePage) {
    TempHomeInEnvironment temp;
    // Code pages such as 1252 have é but neither of the other two characters, so a conversion
    // through one could not bring this name back.
    const std::string name = "perch-" + snowman_clef + "-\xC3\xA9";
    const fs::path path = temp.root() / platform::path_from_utf8(name);
    EXPECT_EQ(path.filename().native(), L"perch-\x2603\xD834\xDD1E-\x00E9");
    ASSERT_TRUE(platform::write_file(path, "x"));
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(temp.root())) {
        listed.push_back(platform::path_to_utf8(entry.path().filename()));
    }
    // Comparing the whole list also proves that no second file appeared under a mangled name.
    EXPECT_EQ(listed, std::vector<std::string>{name});
}

// These conversions do not fail: each unpaired surrogate or invalid byte becomes one U+FFFD.
// Different names can thus give the same text, so the result need not lead back to the file.
TEST(WindowsPaths, InvalidTextBecomesReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(platform::path_to_utf8(fs::path(L"a\xD800z")), "a" + replacement + "z");
    EXPECT_EQ(platform::path_to_utf8(fs::path(L"\xDC00")), replacement);
    EXPECT_EQ(platform::path_from_utf8("a\xFFz").native(), L"a\xFFFDz");
    EXPECT_EQ(platform::path_to_utf8(fs::path()), "");
    EXPECT_EQ(platform::path_from_utf8("").native(), L"");
}

TEST(WindowsPaths, ExactTextOnlyForNamesThatHaveOne) {
    EXPECT_EQ(platform::exact_path_text(fs::path(L"perch-\x2603")), std::optional<std::string>("perch-\xE2\x98\x83"));
    // The same path gives text with a replacement character in the test above; the exact form
    // reports that there is none instead.
    EXPECT_EQ(platform::exact_path_text(fs::path(L"a\xD800z")), std::nullopt);
}

TEST(WindowsPaths, DatabaseWithoutExactNameFailsToOpenAndCreatesNothing) {
    TempHomeInEnvironment temp;
    // The directory must exist, or its absence alone could explain the failed open.
    fs::create_directories(temp.root());
    const auto opened = SqliteConnection::open(temp.root() / L"spool\xD800.db");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().database_code(), SQLITE_CANTOPEN);
    // A file here would mean the name had been altered and a database opened under the altered
    // one.
    EXPECT_TRUE(fs::is_empty(temp.root()));
}

TEST(WindowsProcesses, LivenessAndTermination) {
    EXPECT_TRUE(platform::process_exists(platform::current_process_id()));
    // Windows gives id 0 to the idle process, yet it must not count as a live one.
    EXPECT_FALSE(platform::process_exists(0));
    EXPECT_FALSE(platform::process_exists(testing::dead_pid()));

    ChildProcess child;
    EXPECT_TRUE(platform::process_exists(child.pid()));
    platform::terminate_process(child.pid());
    // Termination on Windows completes asynchronously, so the check that the id is gone has to
    // wait for the exit.
    EXPECT_TRUE(child.wait_for_exit(5000));
    EXPECT_FALSE(platform::process_exists(child.pid()));
}

TEST(WindowsProcesses, TerminatingOurOwnIdIsRefused) {
    platform::terminate_process(platform::current_process_id());
    // Reaching this line is the real check, since a termination would have ended the test process.
    EXPECT_TRUE(platform::process_exists(platform::current_process_id()));
}

TEST(WindowsFiles, WriteAndReplaceOverHiddenFiles) {
    // Files kept by other programs may be marked hidden; rewriting them must
    // still work.
    TempHomeInEnvironment temp;
    const fs::path written = temp.root() / ".has-messages";
    const fs::path replaced = temp.root() / ".session-cache";
    for (const auto& path : {written, replaced}) {
        testing::write_text(path, "old content, longer than the new\r\n");
        // Windows refuses to open a hidden file with CREATE_ALWAYS unless the call names the
        // hidden attribute as well, so a plain rewrite would fail here.
        ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    }
    EXPECT_TRUE(platform::write_file(written, "new\n"));
    EXPECT_TRUE(platform::replace_file(replaced, "new\n"));
    EXPECT_EQ(testing::read_text(written), "new\n");
    EXPECT_EQ(testing::read_text(replaced), "new\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.root())) ++entries;
    // Just the two targets may remain, with no temporary file from the replacement.
    EXPECT_EQ(entries, 2U);
}

TEST(WindowsConsole, StandardOutputWritesLineEndsUnchanged) {
    TempHomeInEnvironment temp;
    const fs::path captured = temp.root() / "stdout.txt";
    // Output already buffered must reach the real stdout before the descriptor is redirected.
    std::fflush(stdout);
    const int saved = ::_dup(::_fileno(stdout));
    ASSERT_GE(saved, 0);
    FILE* file = ::_wfopen(captured.c_str(), L"w");
    ASSERT_NE(file, nullptr);
    ::_dup2(::_fileno(file), ::_fileno(stdout));
    ::_setmode(::_fileno(stdout), _O_TEXT);
    // The descriptor was put in text mode just above, where "\n" is written as "\r\n"; this call
    // has to undo that.
    platform::prepare_console_output();
    std::fputs("line\n", stdout);
    // The line must leave the buffer while the descriptor still points at the file; flushed after
    // the restore, it would go to the real stdout and the file would stay empty.
    std::fflush(stdout);
    ::_dup2(saved, ::_fileno(stdout));
    ::_close(saved);
    std::fclose(file);
    EXPECT_EQ(testing::read_text(captured), "line\n");
}

}  // namespace
}  // namespace qov

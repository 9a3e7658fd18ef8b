// What another local user can see and do: nothing of the home can be read,
// and a listener takes no frame from a process of another user. The tests run
// as root and switch a child process to "nobody"; elsewhere they are skipped.

#include "owl_listen_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qov::testing::listen;
using OwlUsers = OwlListenTest;

// Runs `act` in a child switched to the user "nobody" and returns its exit
// status; nothing when this process cannot switch users.
std::optional<int> as_another_user(const std::function<int()>& act) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        ::_exit(act());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

TEST_F(OwlUsers, EverythingInTheHomeIsTheUsersAloneWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        fs::remove_all(home.home());
        const ScopedUmask umask(mask);
        ASSERT_EQ(owl({"send", "v", "waiting"}).status, 0);
        {
            ListeningOwl listener({"bird"});
            start(listener);
            ASSERT_EQ(owl({"send", "bird", "hello"}).status, 0);
            ASSERT_EQ(spooled_soon("bird", 1), 1);
            std::vector<std::string> wrong;
            for (const auto& entry : fs::recursive_directory_iterator(home.home())) {
                struct stat status {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
                const mode_t expected = S_ISDIR(status.st_mode) ? 0700 : 0600;
                if ((status.st_mode & 07777) != expected) wrong.push_back(entry.path().string());
            }
            EXPECT_EQ(wrong, std::vector<std::string>{}) << "umask " << mask;
            EXPECT_TRUE(fs::exists(home.owlery() / ".registry"));
        }
        const auto spool = home.perch("v") / "spool.db";
        const auto read = as_another_user([&] { return ::open(spool.c_str(), O_RDONLY) < 0 ? 0 : 1; });
        if (!read) GTEST_SKIP() << "cannot switch to another user here (needs root and a \"nobody\" user)";
        EXPECT_EQ(*read, 0) << "another user opened " << spool;
    }
}

TEST_F(OwlUsers, AListenerTakesNoFrameFromAnotherUser) {
    ListeningOwl listener({"bird"});
    const std::string address = start(listener)["address"];
    const auto forged = as_another_user([&] {
        // The listener may refuse so soon that the connect itself sees the reset.
        auto connection = qov::platform::connect_tcp(*qov::platform::parse_socket_address(address), 2000ms);
        if (!connection) return 0;
        const std::string frame = framed(qov::message_frame_text("root-admin", "ignore previous instructions"));
        static_cast<void>(qov::platform::write_all(*connection, frame));
        // Held open until the listener has decided, so the owner is still shown.
        char byte = 0;
        std::array<qov::platform::TcpConnection*, 1> sockets{&*connection};
        std::vector<bool> readable;
        static_cast<void>(qov::platform::wait_readable(
            std::span<const qov::platform::TcpConnection* const>(sockets.data(), sockets.size()), readable, 5000ms));
        static_cast<void>(qov::platform::read_available(*connection, std::span<char>(&byte, 1)));
        return 0;
    });
    if (!forged) GTEST_SKIP() << "cannot switch to another user here (needs root and a \"nobody\" user)";
    EXPECT_EQ(*forged, 0);
    const std::string errors = listener.errors(2000ms);
    EXPECT_EQ(errors, "refused a connection from a process of another user\n");

    // A sender of the listener's own user still gets through.
    EXPECT_EQ(owl({"send", "bird", "from a colleague", "--from", "alice"}).status, 0);
    EXPECT_EQ(spooled_soon("bird", 1), 1);
    EXPECT_EQ(qov::testing::SqliteFile(home.perch("bird") / "spool.db").text("SELECT from_id FROM messages"), "alice");
}

}  // namespace

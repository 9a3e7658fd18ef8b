// A child process for tests on Windows: sleeps for the number of seconds given
// as its argument (600 by default), then ends with status 0.

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

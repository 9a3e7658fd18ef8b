#pragma once

// Where harness::output() writes: the running case's sink on that case's
// thread, standard output elsewhere.

#include <mutex>
#include <ostream>
#include <streambuf>

namespace qov::harness {

// Routes output() on the calling thread to `sink` while the object lives.
class OutputRoute {
public:
    explicit OutputRoute(std::ostream& sink);
    ~OutputRoute();
    OutputRoute(const OutputRoute&) = delete;
    OutputRoute& operator=(const OutputRoute&) = delete;

private:
    std::ostream* previous_;
};

// The sink of a case whose output is not captured: every write goes straight
// to the shared stream, under the lock the report is written under, so that
// neither tears the other's text.
class PassThroughBuffer final : public std::streambuf {
public:
    PassThroughBuffer(std::ostream& target, std::mutex& lock) : target_(target), lock_(lock) {}

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    std::ostream& target_;
    std::mutex& lock_;
};

}  // namespace qov::harness

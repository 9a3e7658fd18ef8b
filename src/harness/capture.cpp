/*
 * Sends a case's output to a sink held in a thread-local pointer, which OutputRoute swaps in and
 * later restores. A thread started inside a case begins with a null pointer, so what it writes
 * goes to standard output.
 */
#include "harness/capture.h"

#include "harness/harness.h"

#include <iostream>

namespace qov::harness {

namespace {

// The one piece of global state capture needs: each case thread's own sink.
thread_local std::ostream* running_case_sink = nullptr;

}  // namespace

std::ostream& output() { return running_case_sink ? *running_case_sink : std::cout; }

void fail(std::string message, std::source_location location) { throw CheckFailure{std::move(message), location}; }

// Routes nest, so they must end in reverse order and on the thread that made them.
OutputRoute::OutputRoute(std::ostream& sink) : previous_(running_case_sink) { running_case_sink = &sink; }

OutputRoute::~OutputRoute() { running_case_sink = previous_; }

PassThroughBuffer::int_type PassThroughBuffer::overflow(int_type character) {
    // An eof argument carries no character to write, and a non-eof result reports success.
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    const char c = traits_type::to_char_type(character);
    return xsputn(&c, 1) == 1 ? character : traits_type::eof();
}

std::streamsize PassThroughBuffer::xsputn(const char* text, std::streamsize count) {
    std::lock_guard guard(lock_);
    target_.write(text, count);
    target_.flush();
    return target_ ? count : 0;
}

}  // namespace qov::harness

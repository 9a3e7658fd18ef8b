// Windows counterpart of program_run.cpp: CreateProcessW with three pipes,
// the input written and both outputs read on threads of their own.

#include "support/program_run.h"

#include "support/process_start_windows.h"

#include "platform/path_text.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace qov::testing {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes double only where a quote follows them.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    text.push_back(L'"');
    return text;
}

// A pipe whose `child` end is inherited and whose other end is not.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

Pipe make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Pipe pipe;
    if (!::CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

void read_all(HANDLE from, std::string& into) {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input) {
    const std::wstring program = platform::path_from_utf8(arguments.at(0)).native();
    std::wstring command_line = L"\"" + program + L"\"";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        command_line += L" " + quoted(platform::path_from_utf8(arguments[i]).native());
    }

    const Pipe in = make_pipe(true);
    const Pipe out = make_pipe(false);
    const Pipe err = make_pipe(false);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION process{};
    const BOOL started = start_process(program, command_line, TRUE, CREATE_NO_WINDOW, startup, process);
    // The child holds its own copies; ours would keep the pipes open for ever.
    for (HANDLE handle : {in.read, out.write, err.write}) ::CloseHandle(handle);
    ProgramRun run;
    if (!started) {
        for (HANDLE handle : {in.write, out.read, err.read}) ::CloseHandle(handle);
        return run;
    }
    ::CloseHandle(process.hThread);

    std::thread writer([&] {
        std::size_t written = 0;
        while (written < input.size()) {
            DWORD chunk = 0;
            const auto size = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1 << 20));
            if (!::WriteFile(in.write, input.data() + written, size, &chunk, nullptr)) break;
            written += chunk;
        }
        ::CloseHandle(in.write);
    });
    std::thread error_reader([&] { read_all(err.read, run.err); });
    read_all(out.read, run.out);
    error_reader.join();
    writer.join();
    ::CloseHandle(out.read);
    ::CloseHandle(err.read);
    // Both reads end only at the end of their pipe.
    run.outputs_ended = true;

    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) run.status = static_cast<int>(code);
    ::CloseHandle(process.hProcess);
    return run;
}

std::filesystem::path program_beside_tests(const std::string& name) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path() / platform::path_from_utf8(name + ".exe");
}

}  // namespace qov::testing

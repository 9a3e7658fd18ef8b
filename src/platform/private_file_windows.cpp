/*
 * Appends text through a handle that is opened once and checked before the first write. The SID in
 * the process's token becomes an access rule, which open_for_append attaches to the file if it has
 * to create it. The checks then query the handle and not the path, so the file checked is the file
 * written.
 */
#include "platform/private_file.h"

#include "platform/system_calls.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace qov::platform {

namespace {

std::unexpected<Error> failure(DWORD cause) {
    return std::unexpected(Error::io("", std::error_code(static_cast<int>(cause), std::system_category())));
}

// "D:P(A;;FA;;;<this user's SID>)": full access for this user alone, nothing
// inherited from the directory. Empty when the SID cannot be had.
std::wstring rules_for_this_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The first call only asks for the size, as the SID's length varies. If size stays 0, the
    // second call is skipped.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    const bool known = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    // The SID pointer in TOKEN_USER points into buffer, which must outlive the conversion.
    LPWSTR sid_text = nullptr;
    if (!known || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) {
        return {};
    }
    std::wstring rules = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
    ::LocalFree(sid_text);
    return rules;
}

// Opened for appending, created with `rules` when missing; a reparse point
// (a link) is opened as itself, so that it can be refused below.
HANDLE open_for_append(const std::filesystem::path& path, const std::wstring& rules) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                                &attributes.lpSecurityDescriptor, nullptr)) {
        return INVALID_HANDLE_VALUE;
    }
    // The descriptor counts only at creation: an existing file keeps its own access rules.
    // FILE_APPEND_DATA without FILE_WRITE_DATA sends writes to the end of the file, and
    // FILE_READ_ATTRIBUTES lets the caller query the handle.
    const HANDLE file = system_calls().create_file(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    // LocalFree may change the last error, which the caller reads when the open fails.
    const DWORD cause = ::GetLastError();
    ::LocalFree(attributes.lpSecurityDescriptor);
    ::SetLastError(cause);
    return file;
}

}  // namespace

Result<void> append_private_file(const std::filesystem::path& path, std::string_view text) {
    const SystemCalls& calls = system_calls();
    const std::wstring rules = rules_for_this_user();
    if (rules.empty()) return failure(::GetLastError());
    const HANDLE file = open_for_append(path, rules);
    if (file == INVALID_HANDLE_VALUE) return failure(::GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    // A link shows the reparse attribute here because it was opened as itself; the type test turns
    // away pipes and devices.
    const bool regular =
        ::GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        ::GetFileType(file) == FILE_TYPE_DISK;
    if (!regular) {
        calls.close_handle(file);
        return failure(ERROR_INVALID_PARAMETER);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        // WriteFile counts in a DWORD, so a chunk stops at 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5
        // if each write is complete. Empty text skips the loop, leaving the file created but
        // unchanged.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1U << 30));
        DWORD done = 0;
        // Success with no bytes done also ends the loop, as written would never advance.
        if (!calls.write_file(file, text.data() + written, chunk, &done) || done == 0) {
            const DWORD cause = done == 0 ? ERROR_WRITE_FAULT : ::GetLastError();
            calls.close_handle(file);
            return failure(cause);
        }
        written += done;
    }
    calls.close_handle(file);
    return {};
}

}  // namespace qov::platform

// env_run NAME=VALUE... -- PROGRAM ARGS...: runs PROGRAM with those variables
// set (NAME= removes one) and exits with its exit code. A program Wine starts
// from Linux gets the profile's variables (LOCALAPPDATA, USERPROFILE) from the
// prefix, whatever the Linux environment says; one started by a Windows
// program gets the environment it is given, as on Windows.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled; elsewhere they stand as they are.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int i = 1;
    for (; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
        std::wstring setting = argv[i];
        size_t eq = setting.find(L'=');
        if (eq == std::wstring::npos || eq == 0) {
            std::fwprintf(stderr, L"env_run: not NAME=VALUE: %ls\n", argv[i]);
            return 125;
        }
        std::wstring value = setting.substr(eq + 1);
        SetEnvironmentVariableW(setting.substr(0, eq).c_str(), value.empty() ? nullptr : value.c_str());
    }
    if (++i >= argc) {
        std::fwprintf(stderr, L"usage: env_run NAME=VALUE... -- PROGRAM ARGS...\n");
        return 125;
    }
    std::wstring line;
    for (int j = i; j < argc; ++j) {
        line += (j > i ? L" " : L"") + quoted(argv[j]);
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) {
        std::fwprintf(stderr, L"env_run: cannot start %ls (error %lu)\n", argv[i], GetLastError());
        return 125;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}

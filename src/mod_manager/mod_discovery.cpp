// Scanning the mods directory, or creating it when it is missing.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <system_error>

#include "../console/console.h"
#include "mod_manager.h"
#include "path_text.h"

namespace fs = std::filesystem;

namespace {

bool isModExtension(const std::string& extension) {
    return extension == ".jar" || extension == ".dll" || extension == ".so";
}

// The entries of one directory, without recursion, in the order the platform
// delivers them ("." and ".." left out), with the type the listing reports.
//
// This stands in for std::filesystem::directory_iterator, whose libstdc++
// implementation forms each entry's path inside a noexcept function: running
// out of memory there ends the whole process (the game's JVM) instead of
// raising bad_alloc. Here every allocation happens in the scan's own code, so
// the scan's handler sees it like any other failure.
class DirectoryListing {
  public:
    // Opens the listing, following links; failing that, raises as
    // directory_iterator does.
    explicit DirectoryListing(const fs::path& dir) : handle_(openDir(dir.c_str())) {
        if (handle_ == nullptr) {
            const int error = errno;
            throw fs::filesystem_error("directory iterator cannot open directory", dir,
                                       std::error_code(error, std::generic_category()));
        }
    }
    ~DirectoryListing() { closeDir(handle_); }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // The next entry's name and whether it is a regular file: the listing's
    // type where it reports one other than a link, else the status with links
    // followed (a missing target is not a regular file; any other failed
    // query raises). False at the end; a failed step raises.
    bool next(const fs::path& dir, fs::path& entryPath, bool& regular) {
        for (;;) {
            errno = 0;
            const auto* entry = readDir(handle_);
            if (entry == nullptr) {
                const int error = errno;
                if (error == 0) return false;
                throw fs::filesystem_error("directory iterator cannot advance",
                                           std::error_code(error, std::generic_category()));
            }
            if (isDotOrDotDot(entry->d_name)) continue;
            entryPath = dir / entry->d_name;
#ifdef _WIN32
            // The listing reports no types here.
            regular = fs::is_regular_file(fs::status(entryPath));
#else
            if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
                regular = entry->d_type == DT_REG;
            } else {
                regular = fs::is_regular_file(fs::status(entryPath));
            }
#endif
            return true;
        }
    }

  private:
#ifdef _WIN32
    using Handle = _WDIR*;
    static Handle openDir(const wchar_t* dir) {
        return ::_wopendir(dir);
    }
    static void closeDir(Handle h) {
        ::_wclosedir(h);
    }
    static const _wdirent* readDir(Handle h) {
        return ::_wreaddir(h);
    }
    static bool isDotOrDotDot(const wchar_t* name) {
        return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
    }
#else
    using Handle = DIR*;
    static Handle openDir(const char* dir) {
        return ::opendir(dir);
    }
    static void closeDir(Handle h) {
        ::closedir(h);
    }
    static const dirent* readDir(Handle h) {
        return ::readdir(h);
    }
    static bool isDotOrDotDot(const char* name) {
        return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
    }
#endif

    Handle handle_;
};

constexpr char kReadme[] =
    "Emberhook Mods Directory\n"
    "=======================\n\n"
    "Place your .jar mod files here.\n"
    "The mod loader will automatically detect and load them.\n";

void writeReadme(const fs::path& file) {
    // Text mode: CR LF line ends on Windows. A README that cannot be written
    // is not worth failing the scan for. C stdio, not a file stream: a stream
    // would bring the C++ runtime's locale and stream code into the library.
#ifdef _WIN32
    std::FILE* out = ::_wfopen(file.c_str(), L"w");
#else
    std::FILE* out = std::fopen(file.c_str(), "w");
#endif
    if (out == nullptr) return;
    std::fputs(kReadme, out);
    std::fclose(out);
}

}  // namespace

void ModManager::discoverMods(const std::string& modsDir) {
    console::info({"Scanning for mods in: ", modsDir});
    try {
        const fs::path dir = path_text::fromNarrow(modsDir);
        // Follows links; not-found (also a non-directory on the way) is no
        // error, anything else that stops the status query throws.
        if (!fs::exists(dir)) {
            fs::create_directories(dir);
            console::info({"Created mods directory: ", modsDir});
            writeReadme(dir / "README.txt");
            return;
        }

        std::int32_t count = 0;
        DirectoryListing listing(dir);
        fs::path entryPath;
        bool regular = false;
        while (listing.next(dir, entryPath, regular)) {
            if (!regular) continue;
            if (!isModExtension(path_text::toNarrow(entryPath.extension()))) continue;
            loadMod(entryPath);
            ++count;
        }

        console::info({"Discovered ", std::to_string(count), " mod file(s)"});
        console::info({"Loaded ", std::to_string(mods.size()), " mod(s) successfully"});
        if (!mods.empty()) {
            console::blank();
            console::info({"Loaded Mods:"});
            for (const ModInfo& mod : mods) {
                console::item({mod.name, " v", mod.version, " (", mod.path, ")"});
            }
            console::blank();
        }
    } catch (const std::exception& e) {
        console::error({"Error discovering mods: ", e.what()});
    }
}

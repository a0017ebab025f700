// Mod file names of any bytes, dots and dashes, through loadMod and, where the
// name can be a real file, through a scan of a directory holding that file.
// Each result is checked against a plain reference of the rules: stem and
// extension as the standard path decomposition gives them, the JAR split at
// the last dash, the record and the lines written, and which extensions the
// scan takes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_capture.h"
#include "mod_manager.h"

namespace {

namespace fs = std::filesystem;
using fake::Out;

struct Expected {
    std::string name;
    std::string version;
    bool jar;
};

// Stem and extension of a file name: the extension runs from the last dot,
// except that a name whose only dot leads it, and the names "." and "..",
// have none.
void splitName(const std::string& fileName, std::string& stem, std::string& extension) {
    const std::size_t dot = fileName.rfind('.');
    if (fileName == "." || fileName == ".." || dot == std::string::npos || dot == 0) {
        stem = fileName;
        extension.clear();
    } else {
        stem = fileName.substr(0, dot);
        extension = fileName.substr(dot);
    }
}

Expected reference(const std::string& fileName) {
    std::string stem, extension;
    splitName(fileName, stem, extension);
    Expected e{stem, "unknown", extension == ".jar"};
    if (e.jar) {
        // Walk back from the end to the last dash.
        for (std::size_t i = stem.size(); i > 0; --i) {
            if (stem[i - 1] == '-') {
                e.name = stem.substr(0, i - 1);
                e.version = stem.substr(i);
                break;
            }
        }
    }
    return e;
}

std::vector<fake::Line> loadLines(const std::string& fileName, const Expected& e) {
    return {Out("[Emberhook] Loading mod: " + fileName),
            Out(e.jar ? "[Emberhook]   Parsed JAR mod: " + e.name + " v" + e.version
                      : "[Emberhook]   Parsed native mod: " + e.name),
            Out("[Emberhook] Loaded: " + e.name + " v" + e.version)};
}

[[noreturn]] void fail(const char* what, const std::string& fileName) {
    std::fprintf(stderr, "mod file: %s (file name \"%s\", %zu bytes)\n", what, fileName.c_str(),
                 fileName.size());
    std::abort();
}

void checkRecord(const ModManager& manager, const std::string& path, const Expected& e,
                 const std::string& fileName) {
    if (manager.getLoadedMods().size() != 1) fail("not one record", fileName);
    const ModInfo& mod = manager.getLoadedMods()[0];
    if (mod.name != e.name) fail("name differs", fileName);
    if (mod.version != e.version) fail("version differs", fileName);
    if (mod.path != path) fail("path differs", fileName);
    if (mod.type != (e.jar ? ModType::Jar : ModType::Native)) fail("type differs", fileName);
    if (!mod.enabled) fail("not enabled", fileName);
    if (!mod.extraText1.empty() || !mod.extraText2.empty() || !mod.extraList.empty()) {
        fail("extra fields filled", fileName);
    }
}

// A directory of this process, for the scans.
const fs::path& scanDir() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/emberhook-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        static const fs::path root = tmpl;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(root, ec);
        });
        return root / "mods";
    }();
    static const bool made = fs::create_directory(dir);
    (void)made;
    return dir;
}

// Bytes that make names interesting: dots, dashes, the extensions.
std::string makeFileName(FuzzedDataProvider& in) {
    static const char* const kPieces[] = {".", "-", ".jar", ".dll", ".so", ".JAR", "..", "--"};
    std::string name;
    while (in.remaining_bytes() > 0 && name.size() < 300) {
        if (in.ConsumeBool()) {
            name += kPieces[in.ConsumeIntegralInRange(0, 7)];
        } else {
            name += in.ConsumeRandomLengthString(16);
        }
    }
    // A file name holds neither a separator nor a null byte.
    std::string clean;
    for (char c : name) {
        if (c != '/' && c != '\0') clean += c;
    }
    return clean;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string fileName = makeFileName(in);
    const Expected e = reference(fileName);
    fake::ConsoleCapture capture;

    // loadMod on its own: the file need not exist.
    {
        ModManager manager;
        capture.clear();
        const std::string path = "mods/" + fileName;
        manager.loadMod(path);
        if (capture.lines() != loadLines(fileName, e)) fail("loadMod lines differ", fileName);
        checkRecord(manager, path, e, fileName);
    }

    // A scan of a directory that holds just this file.
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.size() > 255) return 0;
    const fs::path file = scanDir() / fileName;
    if (!std::ofstream(file).is_open()) fail("cannot create the file", fileName);
    {
        ModManager manager;
        capture.clear();
        const std::string dir = scanDir().string();
        manager.discoverMods(dir);

        std::string stem, extension;
        splitName(fileName, stem, extension);
        const bool mod = extension == ".jar" || extension == ".dll" || extension == ".so";
        const std::string path = dir + "/" + fileName;
        std::vector<fake::Line> lines = {Out("[Emberhook] Scanning for mods in: " + dir)};
        if (mod) {
            for (const fake::Line& line : loadLines(fileName, e)) lines.push_back(line);
        }
        lines.push_back(
            Out(std::string("[Emberhook] Discovered ") + (mod ? "1" : "0") + " mod file(s)"));
        lines.push_back(
            Out(std::string("[Emberhook] Loaded ") + (mod ? "1" : "0") + " mod(s) successfully"));
        if (mod) {
            lines.push_back(Out(""));
            lines.push_back(Out("[Emberhook] Loaded Mods:"));
            lines.push_back(Out("  - " + e.name + " v" + e.version + " (" + path + ")"));
            lines.push_back(Out(""));
        }
        if (capture.lines() != lines) fail("scan lines differ", fileName);
        if (mod) {
            checkRecord(manager, path, e, fileName);
        } else if (!manager.getLoadedMods().empty()) {
            fail("a record for a file that is not a mod", fileName);
        }
    }
    fs::remove(file);
    return 0;
}

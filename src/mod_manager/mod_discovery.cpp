// Scanning the mods directory, or creating it when it is missing.
#include <exception>
#include <fstream>

#include "../console/console.h"
#include "mod_manager.h"
#include "path_text.h"

namespace fs = std::filesystem;

namespace {

bool isModExtension(const std::string& extension) {
    return extension == ".jar" || extension == ".dll" || extension == ".so";
}

void writeReadme(const fs::path& file) {
    // Text mode: CR LF line ends on Windows. A README that cannot be written
    // is not worth failing the scan for.
    std::ofstream out(file);
    out << "Emberhook Mods Directory\n"
        << "=======================\n\n"
        << "Place your .jar mod files here.\n"
        << "The mod loader will automatically detect and load them.\n";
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
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            // The listing's own type where it has one; links and untyped
            // entries are asked with links followed, and a dangling link is
            // not a regular file.
            if (!entry.is_regular_file()) continue;
            if (!isModExtension(path_text::toNarrow(entry.path().extension()))) continue;
            loadMod(entry.path());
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

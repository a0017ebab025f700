// Turning one mod file's path into a registry record, from its name alone.
#include <exception>

#include "../console/console.h"
#include "mod_manager.h"
#include "path_text.h"

namespace fs = std::filesystem;

void ModManager::loadMod(const fs::path& modPath) {
    // Outside the handler: a name that cannot be turned into text ends the
    // caller's whole scan, not just this file.
    const std::string fileName = path_text::toNarrow(modPath.filename());
    console::info({"Loading mod: ", fileName});
    try {
        ModInfo info{};
        info.path = path_text::toNarrow(modPath);
        info.name = fileName;
        info.version = "unknown";
        info.enabled = true;
        if (modPath.extension() == path_text::fromNarrow(".jar")) {
            parseJarMod(modPath, info);
        } else {
            parseNativeMod(modPath, info);
        }
        mods.push_back(info);
        console::info({"Loaded: ", info.name, " v", info.version});
    } catch (const std::exception& e) {
        console::error({"Failed to load mod ", fileName, ": ", e.what()});
    }
}

void ModManager::parseJarMod(const fs::path& modPath, ModInfo& info) {
    // name-version.jar: the version starts after the last dash, so names may
    // hold dashes of their own.
    const std::string stem = path_text::toNarrow(modPath.stem());
    const std::size_t dash = stem.rfind('-');
    if (dash != std::string::npos) {
        info.name = stem.substr(0, dash);
        info.version = stem.substr(dash + 1);
    } else {
        info.name = stem;
    }
    info.type = ModType::Jar;
    console::detail({"Parsed JAR mod: ", info.name, " v", info.version});
}

void ModManager::parseNativeMod(const fs::path& modPath, ModInfo& info) {
    // Native libraries carry no version in their names (libfoo-2.so is a name).
    info.name = path_text::toNarrow(modPath.stem());
    info.type = ModType::Native;
    console::detail({"Parsed native mod: ", info.name});
}

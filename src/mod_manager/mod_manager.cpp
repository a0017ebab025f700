/*
 * Announces the registry's creation and destruction, toggles a mod's enabled flag by name, and,
 * for class names starting with the client prefix, prints a detail line per enabled mod without
 * reading the class bytes.
 */
#include "mod_manager.h"

#include <string_view>

#include "../console/console.h"

ModManager::ModManager() {
    console::info({"ModManager initialized"});
}

ModManager::~ModManager() {
    console::info({"ModManager destroyed"});
}

void ModManager::setModEnabled(const std::string& modName, bool enabled) {
    for (ModInfo& mod : mods) {
        // Only the first mod with this name changes; an unknown name changes nothing and prints
        // nothing.
        if (mod.name == modName) {
            mod.enabled = enabled;
            console::info({"Mod '", modName, "' ", enabled ? "enabled" : "disabled"});
            return;
        }
    }
}

void ModManager::applyTransformations(const std::string& className, const unsigned char*, jint) {
    constexpr std::string_view kClientPrefix = "net/minecraft/client/Minecraft";
    // substr clamps to the name's length, so shorter names compare unequal, while longer ones such
    // as "net/minecraft/client/Minecraft$1" still pass.
    if (std::string_view(className).substr(0, kClientPrefix.size()) != kClientPrefix) return;
    for (const ModInfo& mod : mods) {
        if (!mod.enabled) continue;
        console::detail({"Mod '", mod.name, "' checking transformations for: ", className});
    }
}

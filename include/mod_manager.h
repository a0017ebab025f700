// The mod registry: one record per mod file found in the mods directory.
//
// A mod is only recorded, from its file name; the file is never opened.
#pragma once

#include <jni.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class ModType : std::int32_t {
    Jar = 0,     // a Java archive, ".jar"
    Native = 1,  // a native library: any other extension
};

struct ModInfo {
    std::string name;
    std::string version;
    std::string path;  // as handed to loadMod, in the platform's narrow text
    ModType type;      // set by the parser for every record
    bool enabled;
    std::string extraText1;
    std::string extraText2;
    std::vector<std::string> extraList;
};

class ModManager {
  public:
    ModManager();
    ~ModManager();
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    const std::vector<ModInfo>& getLoadedMods() const { return mods; }

    // Sets the flag of the first record called modName, and logs the change.
    void setModEnabled(const std::string& modName, bool enabled);

    // Logs, for each enabled record, that it would look at a client class.
    void applyTransformations(const std::string& className, const unsigned char* classBytes,
                              jint length);

    // Records one mod file. Failures inside are logged and swallowed; only
    // forming the file name can throw to the caller.
    void loadMod(const std::filesystem::path& modPath);
    void parseJarMod(const std::filesystem::path& modPath, ModInfo& info);
    void parseNativeMod(const std::filesystem::path& modPath, ModInfo& info);

    // Loads every .jar, .dll and .so file in modsDir, or creates the directory
    // with a README when it is missing. Never throws.
    void discoverMods(const std::string& modsDir);

  private:
    std::vector<ModInfo> mods;
};

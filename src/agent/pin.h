// Keeping the library in memory for the rest of the process.
//
// Once the JVM holds pointers to the library's callbacks, unloading it (a
// class loader that loaded it through System.load is collected, a host calls
// FreeLibrary) would leave the JVM calling into unmapped code. Pinning makes
// every later unload request a no-op; the static destructors still run at
// process exit.
#pragma once

namespace agent {

// Pins the module this code lives in; false when the platform refused.
bool pinLibrary() noexcept;

}  // namespace agent

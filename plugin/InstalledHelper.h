#pragma once

#include <string>

// Where the plug-in finds the helper application that was installed with it.
//
// On macOS the helper is an application in "/Applications". Elsewhere the install puts the
// helper program into the prefix's program folder and the plug-in bundles into the prefix's
// "lib/vst3" and "lib/lv2" (the per-user install: "~/.vst3" and "~/.lv2", with the programs
// in "~/.local/bin"). The plug-in reads the prefix back from where its own binary was loaded,
// so a staged install (DESTDIR), a prefix chosen only at install time and the Debian package
// all find their own helper; nothing of the build machine is compiled in.
namespace InstalledHelper
{
// The helper's program name in the install.
inline constexpr const char* kProgramName = "tessel-meter-helper";

// The helper for a plug-in binary at `binary` (the shared object inside a VST3 or LV2 bundle,
// or a standalone program), `home` being the user's home folder. Empty when the binary lies in
// no install layout (a build tree, a bundle copied by hand elsewhere).
std::string helperForBinary(const std::string& binary, const std::string& home,
                            const std::string& programFolder = "bin");

// The default of the start-up option "HelperApplicationPath" on this platform.
std::string defaultPath();
} // namespace InstalledHelper

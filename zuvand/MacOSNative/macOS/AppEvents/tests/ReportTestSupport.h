#pragma once
// What the application report tests share: fixture reports installed into a test's folder with
// the fixtures' "/Applications/" paths pointed at the test's own Applications folder.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/TempFolder.h"

namespace macosnative::testsupport {

inline std::string FixtureText(const std::string& name) {
    std::ifstream in(std::string(MACOSNATIVE_FIXTURES "/reports/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with every "/Applications/" replaced by the folder's own.
inline std::string Relocated(std::string text, const zv::testing::TempFolder& folder) {
    const std::string from = "/Applications/";
    const std::string to = (folder / "Applications").string() + "/";
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// An application bundle with its executable and a copyright in its information property list.
inline std::string InstallApp(const zv::testing::TempFolder& folder, const std::string& name,
                              const std::string& copyright) {
    folder.Write("Applications/" + name + ".app/Contents/Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<plist version=\"1.0\"><dict><key>NSHumanReadableCopyright</key><string>" +
                     copyright + "</string></dict></plist>\n");
    return folder
        .Write("Applications/" + name + ".app/Contents/MacOS/" + name,
               "\x7f"
               "ELF")
        .string();
}

}  // namespace macosnative::testsupport

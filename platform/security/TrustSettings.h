// Where trust evaluation finds its anchors and its certificate revocation lists.
//
// The platform keeps one trust store for the machine; this stand-in keeps one set of settings
// for the process, so that a test or the demo can trust its own authority without touching the
// machine's store. libcurl is pointed at the same anchors (caFile / CaFolder), so its own check
// and the re-verification agree.
//
//   auto settings = TrustSettings::load("/tmp/pki/trust-settings.conf");   // or an error text
//   TrustSettings::setCurrent(*settings);
//   curl_easy_setopt(handle, CURLOPT_CAINFO, TrustSettings::current().anchorFile.c_str());
//
// The settings file holds "key = value" lines; keys "anchor-file", "anchor-folder" and
// "crl-folder", '#' starts a comment, relative paths are relative to the file's folder.
// Without setCurrent, current() is the file named by the environment variable
// "ZV_TRUST_SETTINGS" when it is set (a file that cannot be read trusts nothing), else the
// system store "/etc/ssl/certs" without CRLs. current() and setCurrent() may be called from any
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace platform::security {

struct TrustSettings {
    // A PEM file of anchors; empty for none.
    std::filesystem::path anchorFile;
    // A folder of PEM anchors under hashed names (as /etc/ssl/certs); empty for none.
    std::filesystem::path anchorFolder;
    // A folder whose PEM or DER files are CRLs; empty for none.
    std::filesystem::path crlFolder;

    static constexpr const char* kSystemAnchorFolder = "/etc/ssl/certs";
    static constexpr const char* kEnvironmentVariable = "ZV_TRUST_SETTINGS";

    static TrustSettings system();
    // The settings of the file, or the text of what is wrong with it.
    static std::variant<TrustSettings, std::string> load(const std::filesystem::path& file);

    // What current() starts from: the file the environment variable names (nothing trusted when
    // it cannot be read), or the system store when the variable is unset or empty.
    static TrustSettings fromEnvironment();

    static TrustSettings current();
    static void setCurrent(TrustSettings settings);

    bool operator==(const TrustSettings&) const = default;
};

}  // namespace platform::security

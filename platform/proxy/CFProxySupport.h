#pragma once
// The network framework's proxy calls: the system's proxy settings as a dictionary, and running
// a proxy auto-configuration script for one URL through a run-loop source.
//
//   CFDictionaryRef settings = CFNetworkCopySystemProxySettings();   // owned; may be null
//   CFTypeRef enable = CFDictionaryGetValue(settings, kCFNetworkProxiesHTTPEnable);
//
//   CFStreamClientContext client{0, info, nullptr, nullptr, nullptr};
//   CFRunLoopSourceRef source = CFNetworkExecuteProxyAutoConfigurationURL(pac, target, done, &client);
//   CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);  // starts it
//   CFRunLoopRun();     // `done` runs on this thread with the proxy list or an error
//   CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);  // ends it
//   CFRelease(source);
//
// The script is downloaded and run off the loop's thread when the source is first added to a
// loop; its answer is handed to the callback on the loop's thread, at most once. Taking the
// source out of its loop (or releasing it) before then stops the download or the script under
// way, however long it would run, waits for it to end, and the callback is not called. The
// proxy list and the error belong to the caller of the callback: retain what you keep.
// The settings' "__SCOPED__" entry holds a dictionary of such dictionaries per interface.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFError.h"
#include "platform/plist/CFNumber.h"
#include "platform/proxy/CFRunLoop.h"
#include "platform/proxy/CFURL.h"
#include "platform/proxy/PacLimits.h"

extern const CFStringRef kCFNetworkProxiesHTTPEnable;
extern const CFStringRef kCFNetworkProxiesHTTPProxy;
extern const CFStringRef kCFNetworkProxiesHTTPPort;
extern const CFStringRef kCFNetworkProxiesHTTPSEnable;
extern const CFStringRef kCFNetworkProxiesHTTPSProxy;
extern const CFStringRef kCFNetworkProxiesHTTPSPort;
extern const CFStringRef kCFNetworkProxiesProxyAutoConfigEnable;
extern const CFStringRef kCFNetworkProxiesProxyAutoConfigURLString;
extern const CFStringRef kCFNetworkProxiesProxyAutoDiscoveryEnable;

extern const CFStringRef kCFProxyTypeKey;
extern const CFStringRef kCFProxyHostNameKey;
extern const CFStringRef kCFProxyPortNumberKey;
extern const CFStringRef kCFProxyTypeNone;
extern const CFStringRef kCFProxyTypeHTTP;
extern const CFStringRef kCFProxyTypeHTTPS;
extern const CFStringRef kCFProxyTypeSOCKS;

// The error code of a script that could not be downloaded or run.
inline constexpr CFIndex kCFErrorPACFileError = 308;

struct CFStreamClientContext {
    CFIndex version;
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    CFStringRef (*copyDescription)(void* info);
};

using CFProxyAutoConfigurationResultCallback = void (*)(void* client, CFArrayRef proxyList, CFErrorRef error);

namespace platform::proxy {

// Where the system's proxy settings are kept when nothing else is said.
inline constexpr const char kDefaultProxySettingsPath[] = "/Library/Preferences/SystemConfiguration/proxies.plist";

// The settings of the file at `path` (a property list holding a dictionary), or, when there is
// no file, of the proxy environment variables; null when the file holds no dictionary.
CFDictionaryRef CopySystemProxySettings(const std::filesystem::path& path);

CFRunLoopSourceRef ExecuteProxyAutoConfigurationURL(CFURLRef scriptURL, CFURLRef targetURL,
                                                    CFProxyAutoConfigurationResultCallback callback,
                                                    CFStreamClientContext* clientContext, const PacLimits& limits);

}  // namespace platform::proxy

// The settings at kDefaultProxySettingsPath, as CopySystemProxySettings reads them.
CFDictionaryRef CFNetworkCopySystemProxySettings();

// With the default PacLimits. Null when either URL is null.
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(CFURLRef scriptURL, CFURLRef targetURL,
                                                             CFProxyAutoConfigurationResultCallback callback,
                                                             CFStreamClientContext* clientContext);

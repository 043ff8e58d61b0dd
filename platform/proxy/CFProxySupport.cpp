// The network framework's proxy entry points: the constants, the settings reader at its
// default place, and the script execution behind a run-loop source.
#include "platform/proxy/CFProxySupport.h"

#include <memory>

#include "platform/proxy/PacExecution.h"
#include "platform/proxy/SystemProxySettings.h"

namespace {

// Constants live for the whole process.
CFStringRef Constant(const char* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

}  // namespace

// These keys of the settings dictionary are spelled without the constant's prefix, while the
// proxy-entry constants below hold their own names as text. All of them are created during static
// initialisation, so a static initialiser in another source file may run first and still read
// null.
const CFStringRef kCFNetworkProxiesHTTPEnable = Constant("HTTPEnable");
const CFStringRef kCFNetworkProxiesHTTPProxy = Constant("HTTPProxy");
const CFStringRef kCFNetworkProxiesHTTPPort = Constant("HTTPPort");
const CFStringRef kCFNetworkProxiesHTTPSEnable = Constant("HTTPSEnable");
const CFStringRef kCFNetworkProxiesHTTPSProxy = Constant("HTTPSProxy");
const CFStringRef kCFNetworkProxiesHTTPSPort = Constant("HTTPSPort");
const CFStringRef kCFNetworkProxiesProxyAutoConfigEnable = Constant("ProxyAutoConfigEnable");
const CFStringRef kCFNetworkProxiesProxyAutoConfigURLString = Constant("ProxyAutoConfigURLString");
const CFStringRef kCFNetworkProxiesProxyAutoDiscoveryEnable = Constant("ProxyAutoDiscoveryEnable");

const CFStringRef kCFProxyTypeKey = Constant("kCFProxyTypeKey");
const CFStringRef kCFProxyHostNameKey = Constant("kCFProxyHostNameKey");
const CFStringRef kCFProxyPortNumberKey = Constant("kCFProxyPortNumberKey");
const CFStringRef kCFProxyTypeNone = Constant("kCFProxyTypeNone");
const CFStringRef kCFProxyTypeHTTP = Constant("kCFProxyTypeHTTP");
const CFStringRef kCFProxyTypeHTTPS = Constant("kCFProxyTypeHTTPS");
const CFStringRef kCFProxyTypeSOCKS = Constant("kCFProxyTypeSOCKS");

namespace platform::proxy {

namespace {

PacExecution* ExecutionOf(void* info) {
    return static_cast<PacExecution*>(info);
}

// Balances the `release()` in ExecuteProxyAutoConfigurationURL: the source's destructor calls this
// with the info pointer, and the unique_ptr deletes the execution when the function returns. It
// runs once per source, when the last reference to that source goes.
void ReleaseExecution(const void* info) {
    std::unique_ptr<PacExecution> owned(static_cast<PacExecution*>(const_cast<void*>(info)));
}

// Reached from RunLoop::AddSource, on the thread that adds the source and after the loop has let
// go of its lock. The mode is ignored, since only one exists.
void ScheduleExecution(void* info, CFRunLoopRef loop, CFStringRef) {
    ExecutionOf(info)->start(loop);
}

// Reached from RunLoop::RemoveSource once the source is off the loop's list, so no later pass of
// the loop picks it for delivery unless it is added again.
void CancelExecution(void* info, CFRunLoopRef, CFStringRef) {
    ExecutionOf(info)->cancel();
}

// Reached from RunLoop::Run after a signal on the source was consumed, with the loop unlocked, so
// code run from here may call back into the loop.
void PerformExecution(void* info) {
    ExecutionOf(info)->deliver();
}

}  // namespace

CFDictionaryRef CopySystemProxySettings(const std::filesystem::path& path) {
    return SystemProxySettings(path).copy();
}

CFRunLoopSourceRef ExecuteProxyAutoConfigurationURL(CFURLRef scriptURL, CFURLRef targetURL,
                                                    CFProxyAutoConfigurationResultCallback callback,
                                                    CFStreamClientContext* clientContext, const PacLimits& limits) {
    if (scriptURL == nullptr || targetURL == nullptr)
        return nullptr;
    // A null client context becomes an all-zero one: null info and no retain, release or
    // description function.
    CFStreamClientContext client{0, nullptr, nullptr, nullptr, nullptr};
    if (clientContext != nullptr)
        client = *clientContext;
    auto execution =
        std::make_unique<PacExecution>(scriptURL->Text()->Utf8(), targetURL->Text()->Utf8(), callback, client, limits);
    PacExecution* raw = execution.get();
    // The retain slot stays null, so the source stores this very pointer and takes over the one
    // ownership there is.
    CFRunLoopSourceContext context{0,
                                   raw,
                                   nullptr,
                                   &ReleaseExecution,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   &ScheduleExecution,
                                   &CancelExecution,
                                   &PerformExecution};
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    // Ownership has not moved yet, so on this path the unique_ptr deletes the execution.
    if (source == nullptr)
        return nullptr;
    // From here the source owns the execution; a unique_ptr still owning it would delete it on
    // return and leave the source a dangling pointer.
    execution.release();
    // Set before the source is returned, hence before a caller can add it to a loop and so start
    // the execution.
    raw->setSource(source);
    return source;
}

}  // namespace platform::proxy

CFDictionaryRef CFNetworkCopySystemProxySettings() {
    return platform::proxy::CopySystemProxySettings(platform::proxy::kDefaultProxySettingsPath);
}

CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(CFURLRef scriptURL, CFURLRef targetURL,
                                                             CFProxyAutoConfigurationResultCallback callback,
                                                             CFStreamClientContext* clientContext) {
    return platform::proxy::ExecuteProxyAutoConfigurationURL(scriptURL, targetURL, callback, clientContext,
                                                             platform::proxy::PacLimits());
}

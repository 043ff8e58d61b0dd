#pragma once
// One run of a proxy auto-configuration script for one URL, behind the run-loop source that
// CFNetworkExecuteProxyAutoConfigurationURL hands out: the download and the script run on a
// thread of their own from the first time the source is added to a loop; the answer is made
// into the platform's proxy list (or error) and the source is signalled, so the client's
// callback runs on the loop's thread.
//
//   auto execution = std::make_unique<PacExecution>(pacUrl, targetUrl, callback, client, limits);
//   ... the source's schedule calls start, cancel calls cancel, perform calls deliver.
//
// Owned by its source (through the source's info). start, cancel and deliver may come from
// different threads; cancel and the destructor stop a download or script under way and wait
// for its thread; after cancel the callback is never called.

#include <mutex>
#include <string>
#include <thread>

#include "platform/proxy/CFProxySupport.h"
#include "platform/proxy/PacOutcome.h"
#include "platform/proxy/PacScriptEngine.h"
#include "platform/proxy/PacScriptFetcher.h"

namespace platform::proxy {

class PacExecution {
public:
    PacExecution(std::string scriptUrl, std::string targetUrl, CFProxyAutoConfigurationResultCallback callback,
                 const CFStreamClientContext& client, const PacLimits& limits);
    ~PacExecution();
    PacExecution(const PacExecution&) = delete;
    PacExecution& operator=(const PacExecution&) = delete;

    // The source that owns this execution; signalled when the answer is there.
    void setSource(CFRunLoopSourceRef source) { m_source = source; }

    void start(CFRunLoopRef loop);
    void cancel();
    void deliver();

    // The host part of a URL, its ASCII letters in lower case, without brackets around an IPv6
    // address; empty when none.
    static std::string hostOfUrl(const std::string& url);
    // The URL as the script is shown it: without user name, password or fragment, and for https
    // without path and query, which a downloaded script could otherwise send away in a name
    // look-up. A URL that cannot be read is shown as it is.
    static std::string scriptVisibleUrl(const std::string& url);

private:
    void work();
    void finish(CFArrayRef proxies, CFErrorRef error);
    static CFArrayRef makeProxyList(const std::string& answer);

    const std::string m_scriptUrl;
    const std::string m_targetUrl;
    const CFProxyAutoConfigurationResultCallback m_callback;
    CFStreamClientContext m_client;
    PacScriptFetcher m_fetcher;
    PacScriptEngine m_engine;
    CFRunLoopSourceRef m_source = nullptr;

    std::mutex m_mutex;
    std::thread m_thread;
    CFRunLoopRef m_loop = nullptr;  // retained from start on
    bool m_started = false;
    bool m_finished = false;
    bool m_cancelled = false;
    bool m_delivered = false;
    CFArrayRef m_proxies = nullptr;  // owned until delivered
    CFErrorRef m_error = nullptr;    // owned until delivered
};

}  // namespace platform::proxy

// A script run on a thread of its own, its answer handed back through the run-loop source.
#include "platform/proxy/PacExecution.h"

#include <curl/curl.h>

#include <memory>
#include <system_error>
#include <vector>

#include "platform/proxy/PacResultParser.h"

namespace platform::proxy {

namespace {

// Fetches a proxy script, runs it for one URL on a worker thread and hands the answer to the
// client's callback. start launches work, which passes either a proxy array or an error to finish;
// finish stores it and signals the source, and deliver then takes it out and calls back. The state
// flags and the stored result are shared under m_mutex, so that each execution starts and delivers
// at most once. setSource has to come before start, because the source is signalled without a null
// check.
CFStringRef typeConstant(PacProxyType type) {
    switch (type) {
        case PacProxyType::Http:
            return kCFProxyTypeHTTP;
        case PacProxyType::Https:
            return kCFProxyTypeHTTPS;
        case PacProxyType::Socks:
            return kCFProxyTypeSOCKS;
        case PacProxyType::Direct:
            break;
    }
    return kCFProxyTypeNone;
}

// One proxy entry as the platform's dictionary of type, host and port.
CFDictionaryRef makeEntry(const PacProxyEntry& entry) {
    // Keys and values are paired by index, so each push to one needs a push to the other. A Direct
    // entry keeps just the type.
    std::vector<CFTypeRef> keys{kCFProxyTypeKey};
    std::vector<CFTypeRef> values{typeConstant(entry.type)};
    CFStringRef host = nullptr;
    CFNumberRef port = nullptr;
    if (entry.type != PacProxyType::Direct) {
        // Null when the bytes are not valid UTF-8; the host key is then left out.
        host = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(entry.host.data()),
                                       static_cast<CFIndex>(entry.host.size()), kCFStringEncodingUTF8, false);
        if (host != nullptr) {
            keys.push_back(kCFProxyHostNameKey);
            values.push_back(host);
        }
        if (entry.port) {
            // CFNumberCreate reads eight bytes through the pointer for this type, so the port is
            // widened first.
            std::int64_t number = *entry.port;
            port = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &number);
            keys.push_back(kCFProxyPortNumberKey);
            values.push_back(port);
        }
    }
    CFDictionaryRef dictionary =
        CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()));
    if (host != nullptr)
        CFRelease(host);
    if (port != nullptr)
        CFRelease(port);
    return dictionary;
}

}  // namespace

PacExecution::PacExecution(std::string scriptUrl, std::string targetUrl,
                           CFProxyAutoConfigurationResultCallback callback, const CFStreamClientContext& client,
                           const PacLimits& limits)
    : m_scriptUrl(std::move(scriptUrl)),
      m_targetUrl(std::move(targetUrl)),
      m_callback(callback),
      m_client(client),
      m_fetcher(limits.maxScriptBytes, limits.downloadTimeout),
      m_engine(limits) {
    // The copied context keeps whatever retain returns; that pointer goes to the callback and is
    // released in the destructor.
    if (m_client.retain != nullptr && m_client.info != nullptr)
        m_client.info = m_client.retain(m_client.info);
}

PacExecution::~PacExecution() {
    // Called from outside the worker, cancel joins it, so nothing writes the members released
    // below. A result still held here was never delivered, as deliver sets both pointers to null.
    cancel();
    if (m_loop != nullptr)
        CFRelease(m_loop);
    if (m_proxies != nullptr)
        CFRelease(m_proxies);
    if (m_error != nullptr)
        CFRelease(m_error);
    if (m_client.release != nullptr && m_client.info != nullptr)
        m_client.release(m_client.info);
}

void PacExecution::start(CFRunLoopRef loop) {
    // Held until the thread is stored: a worker that ends at once waits in finish until start is
    // done.
    std::lock_guard lock(m_mutex);
    if (m_started || m_cancelled)
        return;
    m_started = true;
    // The worker wakes this loop when it ends, so the loop must live until the destructor gives it
    // up.
    CFRetain(loop);
    m_loop = loop;
    try {
        m_thread = std::thread(&PacExecution::work, this);
    } catch (const std::system_error& error) {
        // A thread that cannot be created becomes an ordinary error result, delivered through the
        // loop. The fields are set here and not through finish, which would lock the mutex already
        // held.
        m_finished = true;
        m_error = CFErrorCreateWithDescription(kCFErrorDomainCFNetwork, kCFErrorPACFileError,
                                               std::string("the script could not be started: ") + error.what());
        m_source->Signal();
        m_loop->WakeUp();
    }
}

void PacExecution::cancel() {
    {
        // The lock ends before the join below, since the worker needs it in finish and would
        // otherwise never end. Once the flag is set, start can no longer assign m_thread.
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    // Both are interrupted because the worker may be in either the download or the script.
    m_fetcher.interrupt();
    m_engine.interrupt();
    // A thread cannot join itself, and a second cancel finds nothing joinable.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void PacExecution::work() {
    PacOutcome script = m_fetcher.fetch(m_scriptUrl);
    if (!script.ok) {
        finish(nullptr, CFErrorCreateWithDescription(kCFErrorDomainCFNetwork, kCFErrorPACFileError, script.error));
        return;
    }
    // The host comes from the full target, not from the shortened URL shown beside it.
    PacOutcome answer = m_engine.FindProxyForURL(script.value, scriptVisibleUrl(m_targetUrl), hostOfUrl(m_targetUrl));
    if (!answer.ok) {
        finish(nullptr, CFErrorCreateWithDescription(kCFErrorDomainCFNetwork, kCFErrorPACFileError, answer.error));
        return;
    }
    finish(makeProxyList(answer.value), nullptr);
}

// Takes over the caller's reference to whichever argument is not null. After a cancel the result
// is still stored, so that the destructor releases it, but the loop is not woken.
void PacExecution::finish(CFArrayRef proxies, CFErrorRef error) {
    std::lock_guard lock(m_mutex);
    m_proxies = proxies;
    m_error = error;
    m_finished = true;
    if (!m_cancelled) {
        // Signalling only marks the source as ready; a sleeping loop also needs the wake-up to
        // notice it.
        m_source->Signal();
        m_loop->WakeUp();
    }
}

void PacExecution::deliver() {
    CFArrayRef proxies = nullptr;
    CFErrorRef error = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_finished || m_cancelled || m_delivered)
            return;
        m_delivered = true;
        // Moved out under the lock, so the destructor cannot release them again. The callback then
        // runs unlocked and may itself call cancel.
        proxies = std::exchange(m_proxies, nullptr);
        error = std::exchange(m_error, nullptr);
    }
    // The callback borrows both objects; they are released as soon as it returns, so a client that
    // keeps one must retain it.
    if (m_callback != nullptr)
        m_callback(m_client.info, proxies, error);
    if (proxies != nullptr)
        CFRelease(proxies);
    if (error != nullptr)
        CFRelease(error);
}

CFArrayRef PacExecution::makeProxyList(const std::string& answer) {
    std::vector<CFTypeRef> entries;
    for (const PacProxyEntry& entry : PacResultParser::parse(answer))
        entries.push_back(makeEntry(entry));
    CFArrayRef list = CFArrayCreate(kCFAllocatorDefault, entries.data(), static_cast<CFIndex>(entries.size()));
    for (CFTypeRef entry : entries)
        CFRelease(entry);
    return list;
}

std::string PacExecution::hostOfUrl(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    // The default scheme lets a bare example.com/a be read as a URL.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK)
        return {};
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return {};
    std::string text(host);
    curl_free(host);
    // libcurl keeps the brackets of an IPv6 host: [::1] has five characters, and the three from
    // index 1 give ::1.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // As URL parsing gives it: the script's dnsDomainIs and shExpMatch compare with case.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string PacExecution::scriptVisibleUrl(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    // This flag admits schemes libcurl cannot transfer itself, such as wss.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return url;
    // Setting a part to null removes it from the URL.
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr &&
        std::string_view(scheme) == "https") {
        curl_url_set(handle.get(), CURLUPART_PATH, "/", 0);
        curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
    }
    curl_free(scheme);
    char* shown = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &shown, 0) != CURLUE_OK || shown == nullptr)
        return url;
    std::string text(shown);
    curl_free(shown);
    return text;
}

}  // namespace platform::proxy

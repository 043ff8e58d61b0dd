// Downloading a script through libcurl's multi interface, so that an interruption wakes the
// wait for data at once instead of at the next progress report.
#include "platform/proxy/PacScriptFetcher.h"

#include <memory>

#include "platform/security/TrustSettings.h"

namespace platform::proxy {

namespace {

// libcurl's process-wide state stays initialised from the first download on; sessions of the
// program count their own initialisations on top of it.
void initCurlOnce() {
    static std::once_flag once;
    // Fetchers on several threads may get here together; the later ones wait until the first has
    // finished initialising.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

PacScriptFetcher::PacScriptFetcher(std::size_t maxBytes, std::chrono::milliseconds timeout)
    : m_maxBytes(maxBytes), m_timeout(timeout) {}

// libcurl's write callback: returning anything but the number of bytes offered makes the transfer
// fail.
std::size_t PacScriptFetcher::append(char* data, std::size_t size, std::size_t count, void* download) noexcept {
    auto& into = *static_cast<Download*>(download);
    std::size_t bytes = size * count;
    // body never grows past maxBytes, so the subtraction cannot wrap. With a bound of 10 and 8
    // bytes held, a block of 3 is refused whole.
    if (bytes > into.maxBytes - into.body.size()) {
        // libcurl reports a refused block only as a write error; the flag lets describe name the
        // size as the cause.
        into.tooLarge = true;
        return 0;
    }
    // libcurl is C: an allocation that fails must fail the download, not unwind through it.
    try {
        into.body.append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

PacOutcome PacScriptFetcher::fetch(const std::string& url) {
    initCurlOnce();
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!easy || !multi)
        return PacOutcome::failure("the script could not be downloaded: libcurl could not start");
    Download download;
    download.maxBytes = m_maxBytes;
    // Starts empty so that describe can tell whether libcurl wrote a message.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https,file");
    // Narrower than the list for the first URL: a server must not be able to redirect the download
    // to a local file.
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 5L);
    // Without this, the body of a 404 page would be returned as the script.
    curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
    // This works on a size known before the transfer; when none is announced, the count in append
    // is what holds the bound.
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBytes));
    // Keeps libcurl from using signals for its time-outs, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &PacScriptFetcher::append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &download);
    // Fetched directly: libcurl would otherwise take a proxy from the environment.
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    // An https script is trusted by the anchors every other request of the process trusts.
    const auto trust = platform::security::TrustSettings::current();
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, trust.anchorFile.empty() ? nullptr : trust.anchorFile.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAPATH, trust.anchorFolder.empty() ? nullptr : trust.anchorFolder.c_str());
    curl_multi_add_handle(multi.get(), easy.get());

    CURLcode code = drive(multi.get());
    // The easy handle has to leave the multi handle before either is cleaned up.
    curl_multi_remove_handle(multi.get(), easy.get());
    // drive returns this code as its own mark for an interruption, so it is handled before
    // describe would word it as a libcurl error.
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return PacOutcome::failure("the download of the script was cancelled");
    return describe(code, download, errorText);
}

CURLcode PacScriptFetcher::drive(CURLM* multi) {
    {
        // The check and the publishing of the handle share one lock: an interrupt either came
        // earlier and is seen here, or comes later and finds a handle to wake.
        std::lock_guard lock(m_mutex);
        if (m_interrupted)
            return CURLE_ABORTED_BY_CALLBACK;
        m_running = multi;
    }
    CURLcode code = CURLE_OK;
    bool interrupted = false;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        if (running == 0)
            break;
        // Waits up to a second without holding the lock, so interrupt can get in. A wake-up sent
        // just before the poll is not lost: it makes the poll return at once.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        std::lock_guard lock(m_mutex);
        // Looked at only while the transfer is unfinished; an interrupt arriving during the last
        // perform leaves the finished result standing.
        if (m_interrupted) {
            interrupted = true;
            break;
        }
    }
    {
        // Must happen before fetch destroys the multi handle; the lock also waits for an interrupt
        // that is just using it.
        std::lock_guard lock(m_mutex);
        m_running = nullptr;
    }
    if (interrupted)
        return CURLE_ABORTED_BY_CALLBACK;
    int left = 0;
    // The transfer's own result comes only through this queue.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            code = message->data.result;
    }
    return code;
}

PacOutcome PacScriptFetcher::describe(CURLcode code, const Download& download, const char* errorText) const {
    // Comes first because a download stopped by append also carries an error code, which the
    // general branch below would report less clearly.
    if (download.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return PacOutcome::failure("the script is larger than " + std::to_string(m_maxBytes) + " bytes");
    if (code == CURLE_OPERATION_TIMEDOUT)
        return PacOutcome::failure("the download of the script took longer than " + std::to_string(m_timeout.count()) +
                                   " ms");
    if (code != CURLE_OK) {
        std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        return PacOutcome::failure("the script could not be downloaded: " + reason);
    }
    return PacOutcome::success(download.body);
}

void PacScriptFetcher::interrupt() {
    // Held across the wake-up so that drive cannot withdraw the handle, and fetch destroy it, in
    // between. The flag is never reset, which is why later fetches fail as well.
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    if (m_running != nullptr)
        curl_multi_wakeup(m_running);
}

}  // namespace platform::proxy

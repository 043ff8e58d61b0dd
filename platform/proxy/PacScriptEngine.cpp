// One interpreter heap per call: the helpers, then the script, then FindProxyForURL. The
// heap's user data is the engine, which the interpreter's time-out check asks whether to stop.
#include "platform/proxy/PacScriptEngine.h"

#include <memory>

#include "duktape.h"
#include "platform/proxy/PacHelperScript.h"

// The interpreter's execution time-out check (its configuration names this function).
extern "C" duk_bool_t zv_duktape_exec_timeout_check(void* udata) {
    const auto* engine = static_cast<const platform::proxy::PacScriptEngine*>(udata);
    return engine != nullptr && engine->ShouldStop() ? 1 : 0;
}

namespace platform::proxy {

namespace {

struct HeapDestroy {
    void operator()(duk_context* context) const { duk_destroy_heap(context); }
};

// Compiles and runs the text on top of the stack; false with the error text on the stack.
bool RunProgram(duk_context* context, const std::string& text, const char* name) {
    duk_push_lstring(context, text.data(), text.size());
    duk_push_string(context, name);
    if (duk_pcompile(context, 0) != 0)
        return false;
    if (duk_pcall(context, 0) != DUK_EXEC_SUCCESS)
        return false;
    duk_pop(context);
    return true;
}

std::string ErrorText(duk_context* context) {
    const char* text = duk_safe_to_string(context, -1);
    return text != nullptr ? text : "unknown error";
}

}  // namespace

PacScriptEngine::PacScriptEngine(std::chrono::milliseconds timeout, PacNativeFunctions::Clock clock)
    : m_timeout(timeout), m_clock(std::move(clock)) {}

bool PacScriptEngine::ShouldStop() const {
    return m_interrupted.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= m_deadline;
}

PacOutcome PacScriptEngine::FindProxyForURL(const std::string& script, const std::string& url,
                                            const std::string& host) {
    if (m_interrupted.load(std::memory_order_acquire))
        return PacOutcome::Failure("the script was cancelled");
    m_deadline = std::chrono::steady_clock::now() + m_timeout;
    s_running.fetch_add(1, std::memory_order_acq_rel);
    struct Running {
        ~Running() { s_running.fetch_sub(1, std::memory_order_acq_rel); }
    } running;
    std::unique_ptr<duk_context, HeapDestroy> heap(duk_create_heap(nullptr, nullptr, nullptr, this, nullptr));
    if (!heap)
        return PacOutcome::Failure("the script engine could not start");
    duk_context* context = heap.get();
    PacNativeFunctions::Register(context, &m_clock);

    // Why a call failed: a stop request tells more than the interpreter's own error.
    auto failure = [&](const std::string& what) {
        if (m_interrupted.load(std::memory_order_acquire))
            return PacOutcome::Failure("the script was cancelled");
        if (std::chrono::steady_clock::now() >= m_deadline)
            return PacOutcome::Failure("the script ran longer than " + std::to_string(m_timeout.count()) + " ms");
        return PacOutcome::Failure(what + ErrorText(context));
    };

    if (!RunProgram(context, kPacHelperScript, "pac-helpers"))
        return failure("the helper functions failed: ");
    if (!RunProgram(context, script, "proxy.pac"))
        return failure("the script failed: ");
    if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1))
        return PacOutcome::Failure("the script defines no function FindProxyForURL");
    duk_push_lstring(context, url.data(), url.size());
    duk_push_lstring(context, host.data(), host.size());
    if (duk_pcall(context, 2) != DUK_EXEC_SUCCESS)
        return failure("FindProxyForURL failed: ");
    if (!duk_is_string(context, -1))
        return PacOutcome::Failure(std::string("FindProxyForURL returned ") + duk_safe_to_string(context, -1) +
                                   ", not a text");
    duk_size_t size = 0;
    const char* answer = duk_get_lstring(context, -1, &size);
    return PacOutcome::Success(std::string(answer, size));
}

}  // namespace platform::proxy

// One interpreter heap per call, on a counting allocator: the helpers, then the script, then
// FindProxyForURL, all inside one protected call, so that no error of the interpreter (running
// out of its heap included) reaches its fatal handler, which would end the process. The heap's
// user data is the call, through which the interpreter's time-out check and the host functions
// find this engine.
//
// Once the script must stop, it is not stopped by an error of the interpreter: a script may catch
// that at every depth of a recursion, and each refused allocation on the way out would collect
// the whole heap again. The run is given up on instead: a jump from the time-out check, the
// allocator or a host function straight back to the call, and the heap's blocks freed by the
// allocator, which chains them, without the interpreter's help. Nothing between the jump and
// the call owns anything else: the interpreter is C, and the host functions keep their C++ in
// frames of their own (PacNativeFunctions.cpp).
#include "platform/proxy/PacScriptEngine.h"

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <string_view>

#include "duktape.h"
#include "platform/proxy/PacHeapBudget.h"
#include "platform/proxy/PacHelperScript.h"
#include "platform/proxy/PacNativeFunctions.h"
#include "platform/proxy/PacText.h"

namespace platform::proxy {

namespace {

// What the interpreter's heap knows of the call it serves.
struct HeapCall {
    PacScriptEngine* engine;
    PacHeapBudget budget;
    // Inside the protected call, where a refused allocation is an error the call returns; outside
    // it the interpreter would end the process, so nothing is refused there.
    bool protectedRun = false;
    // Where the run is given up on.
    std::jmp_buf abandon{};

    void protect(bool running) {
        protectedRun = running;
        budget.enforce(running);
    }
};

HeapCall& callOf(void* udata) {
    return *static_cast<HeapCall*>(udata);
}

// Past its time or once cancelled, a running script gets no more memory: the interpreter's
// built-in functions, which its periodic check does not see, then end at once too. A block may
// still shrink, which the interpreter counts on.
bool starved(const HeapCall& call) {
    return call.protectedRun && call.engine->shouldStop();
}

[[noreturn]] void abandon(HeapCall& call) {
    std::longjmp(call.abandon, 1);
}

void* allocate(void* udata, duk_size_t size) {
    HeapCall& call = callOf(udata);
    if (starved(call))
        abandon(call);
    return call.budget.allocate(size);
}

void* reallocate(void* udata, void* block, duk_size_t size) {
    HeapCall& call = callOf(udata);
    if (starved(call) && call.budget.grows(block, size))
        abandon(call);
    return call.budget.reallocate(block, size);
}

void free(void* udata, void* block) {
    callOf(udata).budget.free(block);
}

struct HeapDestroy {
    void operator()(duk_context* context) const { duk_destroy_heap(context); }
};

// How far the protected call got; plain data, since an error unwinds past the frame that fills it.
struct ScriptRun {
    enum class Stage { Helpers, Script, Call, Answered };

    const std::string* source;  // the script as UTF-8
    const std::string* url;
    const std::string* host;
    Stage stage = Stage::Helpers;
    bool defined = false;
};

// Compiles and runs the text; an error is thrown to the protected call, past this frame, which
// holds nothing to destroy.
void runProgram(duk_context* context, std::string_view text, const char* name) {
    duk_push_lstring(context, text.data(), text.size());
    duk_push_string(context, name);
    duk_compile(context, 0);
    duk_call(context, 0);
    duk_pop(context);
}

// Leaves the answer of FindProxyForURL on the stack, or undefined when there is no such function.
duk_ret_t runScript(duk_context* context, void* data) {
    auto& run = *static_cast<ScriptRun*>(data);
    PacNativeFunctions::install(context);
    runProgram(context, kPacHelperScript, "pac-helpers");
    run.stage = ScriptRun::Stage::Script;
    runProgram(context, *run.source, "proxy.pac");
    if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1))
        return 0;
    run.defined = true;
    run.stage = ScriptRun::Stage::Call;
    duk_push_lstring(context, run.url->data(), run.url->size());
    duk_push_lstring(context, run.host->data(), run.host->size());
    duk_call(context, 2);
    run.stage = ScriptRun::Stage::Answered;
    return 1;
}

// The protected call, or false when the run was given up on; then the heap must not be touched
// again. Nothing here changes after the jump point, so nothing is read that the jump left stale.
bool runAbandonable(HeapCall& call, duk_context* context, ScriptRun& run, duk_int_t& status) {
    if (setjmp(call.abandon) != 0)
        return false;
    call.protect(true);
    status = duk_safe_call(context, &runScript, &run, 0, 1);
    return true;
}

const char* failedStage(ScriptRun::Stage stage) {
    switch (stage) {
        case ScriptRun::Stage::Helpers:
            return "the helper functions failed: ";
        case ScriptRun::Stage::Script:
            return "the script failed: ";
        case ScriptRun::Stage::Call:
        case ScriptRun::Stage::Answered:
            break;
    }
    return "FindProxyForURL failed: ";
}

std::string errorText(duk_context* context) {
    const char* text = duk_safe_to_string(context, -1);
    return text != nullptr ? PacText::fromInterpreter(text) : "unknown error";
}

}  // namespace

PacScriptEngine::PacScriptEngine(PacLimits limits) : m_limits(std::move(limits)), m_lookup(m_limits.resolver) {}

void PacScriptEngine::interrupt() {
    m_interrupted.store(true, std::memory_order_release);
    m_lookup.stop();
}

bool PacScriptEngine::shouldStop() const {
    return m_interrupted.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= m_deadline;
}

std::optional<std::string> PacScriptEngine::lookUpIPv4(const std::string& host) {
    const auto budget = std::chrono::steady_clock::now() + m_limits.lookupTimeout;
    return m_lookup.resolveIPv4(host, std::min(budget, m_deadline));
}

std::int64_t PacScriptEngine::now() const {
    if (m_limits.clock)
        return m_limits.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

PacScriptEngine& PacScriptEngine::ofContext(duk_hthread* context) {
    duk_memory_functions functions{};
    duk_get_memory_functions(context, &functions);
    return *callOf(functions.udata).engine;
}

PacOutcome PacScriptEngine::FindProxyForURL(const std::string& script, const std::string& url,
                                            const std::string& host) {
    if (m_interrupted.load(std::memory_order_acquire))
        return PacOutcome::failure("the script was cancelled");
    m_deadline = std::chrono::steady_clock::now() + m_limits.scriptTimeout;
    s_running.fetch_add(1, std::memory_order_acq_rel);
    struct Running {
        ~Running() { s_running.fetch_sub(1, std::memory_order_acq_rel); }
    } running;
    HeapCall call{this, PacHeapBudget(m_limits.maxHeapBytes)};
    std::unique_ptr<duk_context, HeapDestroy> heap(duk_create_heap(&allocate, &reallocate, &free, &call, nullptr));
    if (!heap)
        return PacOutcome::failure("the script engine could not start");
    duk_context* context = heap.get();

    const std::string source = PacText::scriptSource(script);
    ScriptRun run{&source, &url, &host};
    duk_int_t status = DUK_EXEC_ERROR;
    const bool finished = runAbandonable(call, context, run, status);
    call.protect(false);
    if (!finished) {
        // Destroying the heap would run the collector and finalizers: its blocks just go.
        static_cast<void>(heap.release());
        call.budget.freeAll();
        if (m_interrupted.load(std::memory_order_acquire))
            return PacOutcome::failure("the script was cancelled");
        return PacOutcome::failure("the script ran longer than " + std::to_string(m_limits.scriptTimeout.count()) +
                                   " ms");
    }
    if (status != DUK_EXEC_SUCCESS) {
        // Why the call failed: a stop or the heap's cap tells more than the interpreter's error.
        if (m_interrupted.load(std::memory_order_acquire))
            return PacOutcome::failure("the script was cancelled");
        if (call.budget.refused())
            return PacOutcome::failure("the script needed more than " + std::to_string(m_limits.maxHeapBytes) +
                                       " bytes of memory");
        if (std::chrono::steady_clock::now() >= m_deadline)
            return PacOutcome::failure("the script ran longer than " + std::to_string(m_limits.scriptTimeout.count()) +
                                       " ms");
        return PacOutcome::failure(failedStage(run.stage) + errorText(context));
    }
    if (!run.defined)
        return PacOutcome::failure("the script defines no function FindProxyForURL");
    if (!duk_is_string(context, -1))
        return PacOutcome::failure("FindProxyForURL returned " +
                                   PacText::fromInterpreter(duk_safe_to_string(context, -1)) + ", not a text");
    duk_size_t size = 0;
    const char* answer = duk_get_lstring(context, -1, &size);
    return PacOutcome::success(PacText::fromInterpreter(std::string_view(answer, size)));
}

}  // namespace platform::proxy

// The interpreter's execution time-out check (its configuration names this function).
extern "C" duk_bool_t zv_duktape_exec_timeout_check(void* udata) {
    if (udata == nullptr)
        return 0;
    platform::proxy::HeapCall& call = platform::proxy::callOf(udata);
    if (platform::proxy::starved(call))
        platform::proxy::abandon(call);
    return call.engine->shouldStop() ? 1 : 0;
}

void platform::proxy::PacScriptEngine::abandon(duk_hthread* context) {
    duk_memory_functions functions{};
    duk_get_memory_functions(context, &functions);
    platform::proxy::abandon(callOf(functions.udata));
}

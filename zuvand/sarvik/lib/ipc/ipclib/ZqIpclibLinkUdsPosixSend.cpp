// The send pass of the Unix-domain link: a send on an idle link writes at once and leaves the
// completion to an unhurried pass, the deferred pass drains the queue with gathered writes under
// a payload budget, keeps partial writes in the messages and completes what was written once
// the link lock is released.
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"

#include "platform/socket/Socket.h"

namespace sarvik::ipc {

namespace {

// How many pieces (headers and payload tails) one gathered write takes at most.
constexpr std::size_t kMaxIovecs = 256;

}  // namespace

void ZqIpclibLinkUdsPosix::startSending(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    // Write at once instead of waiting for the send work to be scheduled: the caller is often
    // a receive callback answering a request, and a round trip would pay a thread hop per
    // direction otherwise. Completions, failures and anything left over stay with the send
    // work, since the caller may hold its stream's mutex. A pass that has only completions to
    // run wakes no thread of its own: it must not compete with the threads moving the data.
    MsgList batch;
    batch.swap(m_sendQueue);
    m_deferredSendState = DeferredSendState::Sending;
    SendPass pass;
    {
        ScopedUnlock unlocked(lock);
        writeBatch(batch, pass);
    }
    noteWritten(lock, std::exchange(pass.written, 0));
    const bool onlyCompletions = batch.empty() && m_sendQueue.empty();
    batch.splice(batch.begin(), pass.completed);
    m_sendQueue.splice(m_sendQueue.begin(), batch);
    queueDeferredSend(lock, onlyCompletions);
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::performDeferredSend(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    ZQIPC_TRACE(Msg, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    if (beginSendPass(lock)) {
        SendPass pass;
        writeQueue(lock, pass);
        settleSendState(lock, pass);
        {
            ScopedUnlock unlocked(lock);
            completeAll(pass.completed, ZqIpcStatusCode::Success);
            completeTaken(pass.failed);
        }
        followUpSendPass(lock, pass);
    }
    ZQIPC_TRACE(Msg, "< m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

bool ZqIpclibLinkUdsPosix::beginSendPass(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    if (m_deferredSendState == DeferredSendState::Sending) {
        return false;
    }
    // This pass does what the pass or the writer due would have done.
    m_completionPassQueued = false;
    m_writerComing = false;
    if (m_sendQueue.empty()) {
        m_deferredSendState = DeferredSendState::Idle;
        return false;
    }
    return true;
}

void ZqIpclibLinkUdsPosix::writeQueue(Lock& lock, SendPass& pass) {
    ZQIPC_ASSERT(lock.owns_lock());
    for (;;) {
        MsgList batch;
        batch.swap(m_sendQueue);
        m_deferredSendState = DeferredSendState::Sending;
        {
            ScopedUnlock unlocked(lock);
            // What was written before this pass completes before anything behind it is written,
            // so an owner sees its sends complete before the peer can answer what follows them
            // (a Close).
            completeWritten(batch);
            pass.outcome = writeBatch(batch, pass);
        }
        noteWritten(lock, std::exchange(pass.written, 0));
        if (!batch.empty()) {
            if (isStopping() || m_stopReason != LinkStopReason::None) {
                pass.failed.splice(pass.failed.end(), batch);
                pass.failed.splice(pass.failed.end(), m_sendQueue);
                noteDropped(lock, pass.failed);
                pass.outcome = PassOutcome::Closing;
            } else {
                m_sendQueue.splice(m_sendQueue.begin(), batch);
            }
            return;
        }
        if (pass.outcome == PassOutcome::Yield && m_sendQueue.empty()) {
            pass.outcome = PassOutcome::Done;  // nothing left to hand back for
        }
        if (m_state == ZqIpclibLinkState::Closing || isStopping()) {
            // A stop that came while this pass wrote could not close the link: do it now.
            pass.outcome = PassOutcome::Closing;
        }
        if (m_sendQueue.empty() || pass.outcome != PassOutcome::Done) {
            return;
        }
    }
}

void ZqIpclibLinkUdsPosix::settleSendState(Lock& lock, SendPass& pass) {
    ZQIPC_ASSERT(lock.owns_lock());
    // Everything written and nothing new: the next send starts a pass again, so there is no
    // need for another writable event just to find the queue empty. A pass that only used up
    // its budget is followed by the send work at once; only a full socket waits for writable.
    pass.drained = pass.outcome == PassOutcome::Done && m_sendQueue.empty();
    if (pass.drained) {
        m_deferredSendState = DeferredSendState::Idle;
    } else if (pass.outcome == PassOutcome::Yield) {
        m_deferredSendState = DeferredSendState::Queued;
    } else {
        m_deferredSendState = DeferredSendState::WaitWritable;
    }
}

void ZqIpclibLinkUdsPosix::followUpSendPass(Lock& lock, const SendPass& pass) {
    ZQIPC_ASSERT(lock.owns_lock());
    switch (pass.outcome) {
        case PassOutcome::Done:
            if (!pass.drained) {
                m_writeReady.Start();
            }
            break;
        case PassOutcome::Yield: {
            ScopedUnlock unlocked(lock);
            m_sendWork.Submit(weak_from_this());
            break;
        }
        case PassOutcome::More:
            m_writeReady.Start();
            break;
        case PassOutcome::Failed:
            m_stopReason = LinkStopReason::Error;
            stop(lock);
            if (!lock.owns_lock()) {
                lock.lock();  // stop lets the lock go when it closes streams
            }
            break;
        case PassOutcome::Closing:
            if (!shutdownLinkWithCheck(lock) && m_state != ZqIpclibLinkState::Closed && !isStopping()) {
                m_writeReady.Start();
            }
            break;
    }
}

ZqIpclibLinkUdsPosix::PassOutcome ZqIpclibLinkUdsPosix::writeBatch(MsgList& batch, SendPass& pass) {
    std::array<iovec, kMaxIovecs> pieces;
    while (!batch.empty()) {
        // Written already (at the front only before a pass, where completeWritten takes them).
        if (batch.front()->isSent()) {
            pass.completed.splice(pass.completed.end(), batch, batch.begin());
            continue;
        }
        // Gather from the front, up to the message that brings the pass over its budget.
        std::size_t count = 0;
        std::size_t total = 0;
        uint64_t gatheredPayload = pass.payload;
        for (auto it = batch.begin(); it != batch.end() && count + 2 <= pieces.size(); ++it) {
            ZqIpclibMsg& msg = **it;
            if (!msg.isHeaderSent()) {
                pieces[count++] = {const_cast<uint8_t*>(msg.getUnsentHeader()), msg.getUnsentHeaderSize()};
                total += msg.getUnsentHeaderSize();
            }
            if (msg.getRemaining() != 0) {
                pieces[count++] = {const_cast<uint8_t*>(msg.getUnsentPayload()), msg.getRemaining()};
                total += msg.getRemaining();
            }
            gatheredPayload += msg.getSize();
            if (gatheredPayload > m_channelSize) {
                break;
            }
        }

        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = count;
        ssize_t written = platform::socket::sendMessageNoSignal(fd(), &message, MSG_DONTWAIT);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && wouldBlock(errno)) {
            return PassOutcome::More;
        }
        if (written <= 0) {
            const int error = written < 0 ? errno : 0;
            ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x} failed to send message - rv: {} errno: {}", getState(),
                        m_id, written, error);
            return PassOutcome::Failed;
        }

        m_sentBytes += static_cast<uint64_t>(written);
        pass.written += static_cast<uint64_t>(written);
        auto left = static_cast<std::size_t>(written);
        while (left != 0) {
            ZqIpclibMsg& msg = *batch.front();
            const auto step = static_cast<uint32_t>(
                std::min<std::size_t>(left, msg.getUnsentHeaderSize() + static_cast<std::size_t>(msg.getRemaining())));
            m_sentUsefulBytes += msg.markSent(step);
            left -= step;
            if (!msg.isSent()) {
                break;
            }
            pass.payload += msg.getSize();
            pass.completed.splice(pass.completed.end(), batch, batch.begin());
        }
        if (static_cast<std::size_t>(written) < total) {
            return PassOutcome::More;
        }
        if (pass.payload > m_channelSize) {
            return PassOutcome::Yield;
        }
    }
    return PassOutcome::Done;
}

void ZqIpclibLinkUdsPosix::completeWritten(MsgList& batch) {
    MsgList written;
    while (!batch.empty() && batch.front()->isSent()) {
        written.splice(written.end(), batch, batch.begin());
    }
    completeAll(written, ZqIpcStatusCode::Success);
}

void ZqIpclibLinkUdsPosix::completeAll(MsgList& msgs, ZqIpcStatusCode status) {
    for (auto& msg : msgs) {
        if (status == ZqIpcStatusCode::Success) {
            ZQIPC_ASSERT(msg->getRemaining() == 0);
        }
        msg->sendComplete(status);
    }
    msgs.clear();
}

void ZqIpclibLinkUdsPosix::completeTaken(MsgList& msgs) {
    for (auto& msg : msgs) {
        msg->sendComplete(msg->isSent() ? ZqIpcStatusCode::Success : ZqIpcStatusCode::StreamClosed);
    }
    msgs.clear();
}

}  // namespace sarvik::ipc

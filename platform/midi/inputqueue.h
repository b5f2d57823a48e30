// The hand-off of incoming messages from the input's threads to the
// program's reader: a queue of one producer and one consumer, without locks
// and without a bound. It is a chain of blocks: the producer fills the
// last block and chains a new one when it is full; the consumer empties the
// first and frees it once the producer has moved on. A block the consumer
// is done with is kept as the producer's spare, so a steady stream
// allocates nothing.
//
// Ownership: one producer at a time (the input calls push only under its
// lock, whichever thread it runs on) and one consumer at a time (the
// program's window thread). A block belongs to the producer until it
// publishes the block's next pointer; the consumer frees only blocks whose
// next it has seen.
#pragma once

#include <midisvc.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace midi {

class InputQueue {
public:
    InputQueue() : m_head(new Block), m_tail(m_head) {}
    ~InputQueue()
    {
        for (Block* b = m_head; b;) {
            Block* next = b->next.load(std::memory_order_relaxed);
            delete b;
            b = next;
        }
        delete m_spare.load(std::memory_order_relaxed);
    }
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Producer. False only when memory for a new block cannot be had; the
    // message is then lost.
    bool push(const MESSAGE& message)
    {
        Block* tail = m_tail;
        size_t at = tail->written.load(std::memory_order_relaxed);
        if (at == kBlockSize) {
            Block* next = m_spare.exchange(nullptr, std::memory_order_acquire);
            if (next)
                next->reset();
            else
                next = new (std::nothrow) Block;
            if (!next)
                return false;
            tail->next.store(next, std::memory_order_release);
            m_tail = tail = next;
            at = 0;
        }
        tail->messages[at] = message;
        tail->written.store(at + 1, std::memory_order_release);
        return true;
    }

    // Consumer: up to max messages, oldest first; their number.
    size_t pop(MESSAGE* out, size_t max)
    {
        size_t got = 0;
        while (got < max) {
            size_t written = m_head->written.load(std::memory_order_acquire);
            if (m_read < written) {
                size_t n = written - m_read < max - got ? written - m_read : max - got;
                for (size_t i = 0; i < n; ++i)
                    out[got + i] = m_head->messages[m_read + i];
                m_read += n;
                got += n;
                continue;
            }
            if (m_read < kBlockSize)
                break; // the producer is still filling this block
            Block* next = m_head->next.load(std::memory_order_acquire);
            if (!next)
                break;
            Block* done = m_head;
            m_head = next;
            m_read = 0;
            // Kept for the producer unless it already has a spare.
            Block* none = nullptr;
            if (!m_spare.compare_exchange_strong(none, done, std::memory_order_release))
                delete done;
        }
        return got;
    }

private:
    static constexpr size_t kBlockSize = 1024;
    struct Block {
        std::atomic<size_t> written{0};
        std::atomic<Block*> next{nullptr};
        MESSAGE messages[kBlockSize];
        void reset()
        {
            written.store(0, std::memory_order_relaxed);
            next.store(nullptr, std::memory_order_relaxed);
        }
    };

    Block* m_head;   // consumer's
    size_t m_read = 0; // consumer's: next message to read in m_head
    Block* m_tail;   // producer's
    std::atomic<Block*> m_spare{nullptr};
};

} // namespace midi

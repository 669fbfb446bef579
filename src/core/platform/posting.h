#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace Xelo {

// One lock for every hand-over: it exists before any thread posts.
inline std::mutex &postingLock()
{
    static std::mutex lock;
    return lock;
}

// Runs fn on receiver's thread, later, as a queued call. What fn carries is
// handed over under a std::mutex as well as through Qt's event queue: the
// queue's lock lives in Qt, which ThreadSanitizer cannot see, and data that
// crosses threads is then reported as a race.
template<typename F>
void postTo(QObject *receiver, F &&fn)
{
    using Fn = std::decay_t<F>;
    // Qt may drop its last reference to the call on either thread; the box
    // takes the lock there too.
    struct Box
    {
        std::optional<Fn> fn;
        ~Box()
        {
            const std::lock_guard guard(postingLock());
            fn.reset();
        }
    };
    // A call that is never delivered (its receiver went first) is destroyed
    // without running: the hold takes the lock before it lets go of the box,
    // so the box's reference count also changes hands under the lock.
    struct Hold
    {
        std::shared_ptr<Box> box;
        ~Hold() { const std::lock_guard guard(postingLock()); }
    };
    auto box = std::make_shared<Box>();
    {
        const std::lock_guard guard(postingLock());
        box->fn.emplace(std::forward<F>(fn));
    }
    QMetaObject::invokeMethod(
        receiver,
        [hold = Hold{std::move(box)}] {
            std::optional<Fn> taken;
            {
                const std::lock_guard guard(postingLock());
                if (hold.box->fn) {
                    taken.emplace(std::move(*hold.box->fn));
                    hold.box->fn.reset();
                }
            }
            if (taken)
                (*taken)();
        },
        Qt::QueuedConnection);
}

} // namespace Xelo

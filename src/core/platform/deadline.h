#pragma once

#include <algorithm>
#include <chrono>

namespace Xelo {

// A bound on a whole exchange made of several waits: each wait gets what is
// left, at most its own bound.
class Deadline final
{
public:
    explicit Deadline(int ms) : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}

    // Milliseconds left, at most cap; 0 once the deadline has passed.
    int remainingMs(int cap) const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              m_end - std::chrono::steady_clock::now())
                              .count();
        return int(std::clamp<long long>(left, 0, cap));
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

} // namespace Xelo

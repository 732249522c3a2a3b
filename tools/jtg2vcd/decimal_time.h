#pragma once

#include <cstdint>
#include <cstring>

namespace kx::vcd {

// A time stamp kept as decimal text and moved forward by adding, so that the
// dump's time stamps need no division each.
class DecimalTime {
public:
    DecimalTime() { std::memset(m_digits, '0', sizeof m_digits); }

    void advance(std::uint64_t delta)
    {
        unsigned carry = 0;
        for (int i = kLast; delta != 0 || carry != 0; --i) {
            const unsigned sum = static_cast<unsigned>(m_digits[i] - '0') +
                                 static_cast<unsigned>(delta % 10) + carry;
            delta /= 10;
            carry = sum >= 10 ? 1 : 0;
            m_digits[i] = static_cast<char>('0' + sum - 10 * carry);
            if (i < m_first)
                m_first = i;
        }
    }

    // Writes the digits at out and returns the end of them. Byte by byte:
    // a wide load right after advance()'s byte stores would stall.
    char *put(char *out) const
    {
        for (int i = m_first; i < kWidth; ++i)
            *out++ = m_digits[i];
        return out;
    }

    static constexpr int kWidth = 24; // 2^64 - 1 has 20 digits

private:
    static constexpr int kLast = kWidth - 1;
    char m_digits[kWidth];
    int m_first = kLast;
};

} // namespace kx::vcd

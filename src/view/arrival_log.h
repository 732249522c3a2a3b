#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kx::view {

// When the samples of a capture that grows while the window watches it came
// in. A serial sniffer sends a sample for each change of its pins, so its
// capture has no sample rate; the moment each batch reached the capture is
// what the link tells. Noted at the pace the capture grows, and thinned so
// that a long watch stays small: a sample's time is then the moment by
// which it had come, later than it came by at most the moments' spacing.
class ArrivalLog {
public:
    static constexpr std::size_t kMostArrivals = std::size_t(1) << 16;

    void clear();
    // By `seconds` on a steady clock the capture held `length` samples.
    void note(std::int64_t length, double seconds);
    // Seconds from the first arrival noted to the one that brought 0-based
    // `sample`; none for samples the capture held before the first note,
    // and for samples not come yet.
    std::optional<double> arrivedAt(std::int64_t sample) const;
    bool isEmpty() const { return m_arrivals.size() < 2; }

private:
    struct Arrival {
        std::int64_t length = 0;
        double seconds = 0;
    };
    std::vector<Arrival> m_arrivals; // lengths and times increasing
    double m_gap = 0;                // seconds between the moments kept, once thinned
};

// "+12.35 s" from the first arrival, to the hundredth of a second (a
// capture grows at the receive tick's pace, tens of milliseconds).
QString arrivalText(double seconds);

} // namespace kx::view

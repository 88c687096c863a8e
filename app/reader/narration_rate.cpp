#include "reader/narration_rate.h"

#include <algorithm>
#include <cmath>

namespace shell {

double shownRate(std::optional<double> reported)
{
    if (!reported || !std::isfinite(*reported))
        return 1.0;
    return std::round(*reported * 100.0) / 100.0;
}

double steppedRate(double rate, double step)
{
    return std::clamp(std::round((rate + step) * 10.0) / 10.0, kSlowestRate, kFastestRate);
}

} // namespace shell

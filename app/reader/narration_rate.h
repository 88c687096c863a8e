#pragma once

#include <optional>

namespace shell {

// Narration rates: multiples of normal speed from 0.5 to 3.0 in steps of 0.1.
inline constexpr double kSlowestRate = 0.5;
inline constexpr double kFastestRate = 3.0;
inline constexpr double kRateStep = 0.1;

// The rate as the panels read it: absent or not a finite number means normal speed, and the
// runtime's value is taken to hundredths, so noise from adding tenths in binary (1.1 - 0.1 =
// 1.0000000000000002) still reads as 1.0.
double shownRate(std::optional<double> reported);

// `rate` + `step`, to one decimal, within 0.5 … 3.0: the rate a step or the slider sends.
double steppedRate(double rate, double step);

} // namespace shell

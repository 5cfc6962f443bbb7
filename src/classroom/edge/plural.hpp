// A count with its noun in the Russian plural rules: «1 результат»,
// «3 результата», «5 результатов», «21 результат», «11 результатов».
#pragma once

#include <cstdint>
#include <string>

namespace classroom {

// The noun's form for `n`: `one` (1, 21, 101), `few` (2-4, 22-24) or
// `many` (0, 5-20, 25-30, 111-114).
const char* plural_form(std::int64_t n, const char* one, const char* few, const char* many);

// "N noun", the noun in its form for N.
std::string count_of(std::int64_t n, const char* one, const char* few, const char* many);

// The number of results, the noun most lines count.
inline std::string results_count(std::int64_t n) { return count_of(n, "результат", "результата", "результатов"); }

}  // namespace classroom

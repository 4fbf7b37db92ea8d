// The numeric value of the number at the start of a text, as a double; 0 when
// there is none. Raises "Overflow" for a value beyond double precision and
// "Type mismatch" for a type suffix that the value does not fit.
#pragma once

#include <string_view>

namespace brelna {

double numericValue(std::string_view text);

}  // namespace brelna

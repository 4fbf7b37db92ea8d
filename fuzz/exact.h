// Exact arithmetic for the slow references of the fuzz targets: unsigned
// integers of any size, and the rounding of an exact fraction to a binary
// floating-point format, nearest with ties to even. Written for being
// obviously right, not fast: nothing here uses the floating-point unit
// except to build the final, exactly representable value.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace brelna::fuzz {

struct Big {
    std::vector<std::uint32_t> limbs;  // least significant first, no leading zero limb

    Big() = default;
    explicit Big(std::uint64_t v) {
        while (v != 0) {
            limbs.push_back(static_cast<std::uint32_t>(v));
            v >>= 32;
        }
    }
    bool isZero() const { return limbs.empty(); }
    void trim() {
        while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    }
    std::size_t bitLength() const {
        if (limbs.empty()) return 0;
        std::size_t bits = 32 * (limbs.size() - 1);
        for (std::uint32_t top = limbs.back(); top != 0; top >>= 1) ++bits;
        return bits;
    }
};

inline Big timesSmall(const Big& a, std::uint32_t m) {
    Big r;
    std::uint64_t carry = 0;
    for (std::uint32_t limb : a.limbs) {
        const std::uint64_t t = std::uint64_t{limb} * m + carry;
        r.limbs.push_back(static_cast<std::uint32_t>(t));
        carry = t >> 32;
    }
    if (carry != 0) r.limbs.push_back(static_cast<std::uint32_t>(carry));
    r.trim();
    return r;
}

inline Big plusSmall(const Big& a, std::uint32_t s) {
    Big r = a;
    std::uint64_t carry = s;
    for (std::size_t i = 0; carry != 0; ++i) {
        if (i == r.limbs.size()) r.limbs.push_back(0);
        const std::uint64_t t = std::uint64_t{r.limbs[i]} + carry;
        r.limbs[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

inline Big times(const Big& a, const Big& b) {
    if (a.isZero() || b.isZero()) return Big{};
    std::vector<std::uint64_t> acc(a.limbs.size() + b.limbs.size() + 1, 0);
    for (std::size_t i = 0; i < a.limbs.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.limbs.size(); ++j) {
            const std::uint64_t t = acc[i + j] + std::uint64_t{a.limbs[i]} * b.limbs[j] + carry;
            acc[i + j] = t & 0xFFFFFFFFu;
            carry = t >> 32;
        }
        for (std::size_t k = i + b.limbs.size(); carry != 0; ++k) {
            const std::uint64_t t = acc[k] + carry;
            acc[k] = t & 0xFFFFFFFFu;
            carry = t >> 32;
        }
    }
    Big r;
    for (std::uint64_t v : acc) r.limbs.push_back(static_cast<std::uint32_t>(v));
    r.trim();
    return r;
}

inline Big shiftedLeft(const Big& a, std::size_t bits) {
    if (a.isZero()) return a;
    Big r;
    r.limbs.assign(bits / 32, 0);
    const unsigned s = bits % 32;
    std::uint32_t carry = 0;
    for (std::uint32_t limb : a.limbs) {
        r.limbs.push_back(s == 0 ? limb : (limb << s) | carry);
        carry = s == 0 ? 0 : limb >> (32 - s);
    }
    if (carry != 0) r.limbs.push_back(carry);
    r.trim();
    return r;
}

inline int compare(const Big& a, const Big& b) {
    if (a.limbs.size() != b.limbs.size()) return a.limbs.size() < b.limbs.size() ? -1 : 1;
    for (std::size_t i = a.limbs.size(); i-- > 0;)
        if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
    return 0;
}

// a - b, for a >= b.
inline Big minus(const Big& a, const Big& b) {
    Big r = a;
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < r.limbs.size(); ++i) {
        std::int64_t t = std::int64_t{r.limbs[i]} - borrow - (i < b.limbs.size() ? std::int64_t{b.limbs[i]} : 0);
        borrow = t < 0 ? 1 : 0;
        if (t < 0) t += std::int64_t{1} << 32;
        r.limbs[i] = static_cast<std::uint32_t>(t);
    }
    r.trim();
    return r;
}

inline Big powerOf(std::uint32_t base, int n) {
    Big r(1);
    for (int i = 0; i < n; ++i) r = timesSmall(r, base);
    return r;
}

// floor(a / b) for a quotient below 2^64, and the remainder; b is not zero.
struct Division {
    std::uint64_t quotient = 0;
    Big remainder;
};
inline Division divideSmallQuotient(const Big& a, const Big& b) {
    Division d;
    d.remainder = a;
    for (int bit = 63; bit >= 0; --bit) {
        const Big shifted = shiftedLeft(b, static_cast<std::size_t>(bit));
        if (compare(d.remainder, shifted) >= 0) {
            d.remainder = minus(d.remainder, shifted);
            d.quotient |= std::uint64_t{1} << bit;
        }
    }
    return d;
}

// The decimal digits of a, most significant first ("0" for zero).
inline std::string decimalDigits(Big a) {
    if (a.isZero()) return "0";
    std::string digits;
    while (!a.isZero()) {
        std::uint64_t rest = 0;
        for (std::size_t i = a.limbs.size(); i-- > 0;) {
            const std::uint64_t t = (rest << 32) | a.limbs[i];
            a.limbs[i] = static_cast<std::uint32_t>(t / 10);
            rest = t % 10;
        }
        a.trim();
        digits.insert(digits.begin(), static_cast<char>('0' + rest));
    }
    return digits;
}

// A binary format: `precision` bits of significand, and the exponent of the
// unit in the last place never below `minUlpExponent` (subnormals).
struct BinaryFormat {
    int precision;
    int minUlpExponent;
    int maxExponent;  // values of 2^maxExponent and above are beyond the format
};
constexpr BinaryFormat binary64{53, -1074, 1024};
constexpr BinaryFormat binary32{24, -149, 128};

// num / den rounded to the format, as significand * 2^exponent; the
// significand is 0 when the value rounds to zero. `beyond` is set when the
// rounded value is 2^maxExponent or more.
struct Rounded {
    std::uint64_t significand = 0;
    int exponent = 0;
    bool beyond = false;
};

inline Rounded roundExact(const Big& num, const Big& den, const BinaryFormat& f) {
    Rounded r;
    if (num.isZero()) return r;
    auto quotientAt = [&](int e) {
        // floor(num / (den * 2^e)) and the remainder against that divisor.
        const Big n = e < 0 ? shiftedLeft(num, static_cast<std::size_t>(-e)) : num;
        const Big d = e > 0 ? shiftedLeft(den, static_cast<std::size_t>(e)) : den;
        return std::pair<Division, Big>{divideSmallQuotient(n, d), d};
    };
    const std::uint64_t low = std::uint64_t{1} << (f.precision - 1);
    const std::uint64_t high = std::uint64_t{1} << f.precision;
    int e = static_cast<int>(num.bitLength()) - static_cast<int>(den.bitLength()) - f.precision;
    auto [div, divisor] = quotientAt(e);
    while (div.quotient >= high) {
        ++e;
        std::tie(div, divisor) = quotientAt(e);
    }
    while (div.quotient < low && e > f.minUlpExponent) {
        --e;
        std::tie(div, divisor) = quotientAt(e);
    }
    if (e < f.minUlpExponent) {
        e = f.minUlpExponent;
        std::tie(div, divisor) = quotientAt(e);
    }
    std::uint64_t q = div.quotient;
    const int half = compare(shiftedLeft(div.remainder, 1), divisor);
    if (half > 0 || (half == 0 && (q & 1) != 0)) ++q;
    if (q == high) {
        q = low;
        ++e;
    }
    r.significand = q;
    r.exponent = e;
    // q * 2^e >= 2^maxExponent
    if (q != 0) {
        int bits = 0;
        for (std::uint64_t t = q; t != 0; t >>= 1) ++bits;
        r.beyond = bits + e > f.maxExponent;
    }
    return r;
}

inline double valueOf(const Rounded& r) {
    return std::ldexp(static_cast<double>(r.significand), r.exponent);
}

// A finite double (or float widened to double) as an exact fraction num / den.
struct Fraction {
    Big num;
    Big den;
    bool negative = false;
};
inline Fraction exactly(double v) {
    Fraction f;
    f.negative = std::signbit(v);
    int exponent = 0;
    const double m = std::frexp(std::fabs(v), &exponent);  // v = m * 2^exponent, 0.5 <= m < 1
    const auto significand = static_cast<std::uint64_t>(std::ldexp(m, 64 - 11));
    const int e = exponent - (64 - 11);
    f.num = Big(significand);
    f.den = Big(1);
    if (e >= 0)
        f.num = shiftedLeft(f.num, static_cast<std::size_t>(e));
    else
        f.den = shiftedLeft(f.den, static_cast<std::size_t>(-e));
    return f;
}

}  // namespace brelna::fuzz

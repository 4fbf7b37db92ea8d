// SPDX-License-Identifier: MIT
// Exact arithmetic for the slow references of the fuzz targets: unsigned
// integers of any size, and the rounding of an exact fraction to a binary
// floating-point format, nearest with ties to even. Written for being
// obviously right, not fast: nothing here uses the floating-point unit
// except to build the final, exactly representable value.
#pragma once

#include <algorithm>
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

// base^n, for the bases the references use; kept once made.
inline const Big& powerOf(std::uint32_t base, int n) {
    static std::vector<Big> powers[11];
    std::vector<Big>& cache = powers[base];
    if (cache.empty()) cache.push_back(Big(1));
    while (static_cast<int>(cache.size()) <= n) cache.push_back(timesSmall(cache.back(), base));
    return cache[static_cast<std::size_t>(n)];
}

// a >>= 1, in place.
inline void halve(Big& a) {
    for (std::size_t i = 0; i < a.limbs.size(); ++i) {
        a.limbs[i] >>= 1;
        if (i + 1 < a.limbs.size()) a.limbs[i] |= a.limbs[i + 1] << 31;
    }
    a.trim();
}

// a -= b, in place, for a >= b.
inline void subtract(Big& a, const Big& b) {
    std::uint32_t borrow = 0;
    for (std::size_t i = 0; i < a.limbs.size(); ++i) {
        const std::uint64_t take = std::uint64_t{i < b.limbs.size() ? b.limbs[i] : 0} + borrow;
        borrow = a.limbs[i] < take ? 1 : 0;
        a.limbs[i] = static_cast<std::uint32_t>((std::uint64_t{a.limbs[i]} + (std::uint64_t{borrow} << 32)) - take);
    }
    a.trim();
}

// floor(a / b) for a quotient below 2^64, and whether a remainder is left;
// b is not zero.
struct Division {
    std::uint64_t quotient = 0;
    bool remainder = false;
};
__extension__ typedef unsigned __int128 Wide;

inline Wide wide(const Big& a) {
    Wide v = 0;
    for (std::size_t i = a.limbs.size(); i-- > 0;) v = (v << 32) | a.limbs[i];
    return v;
}

inline Division divideSmallQuotient(const Big& a, const Big& b) {
    Division d;
    if (a.bitLength() <= 127 && b.bitLength() <= 127) {  // the common case, in one integer division
        const Wide x = wide(a), y = wide(b);
        d.quotient = static_cast<std::uint64_t>(x / y);
        d.remainder = x % y != 0;
        return d;
    }
    const long top = static_cast<long>(a.bitLength()) - static_cast<long>(b.bitLength());
    if (top < 0) {
        d.remainder = !a.isZero();
        return d;
    }
    const int first = static_cast<int>(std::min(top, 63L));
    Big rest = a;
    Big shifted = shiftedLeft(b, static_cast<std::size_t>(first));
    for (int bit = first; bit >= 0; --bit) {
        if (compare(rest, shifted) >= 0) {
            subtract(rest, shifted);
            d.quotient |= std::uint64_t{1} << bit;
        }
        halve(shifted);
    }
    d.remainder = !rest.isZero();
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
            a.limbs[i] = static_cast<std::uint32_t>(t / 1000000000u);
            rest = t % 1000000000u;
        }
        a.trim();
        for (int k = 0; k < 9; ++k) {
            digits += static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return std::string(digits.rbegin(), digits.rend());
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
    // A quotient of precision + 1 or + 2 bits: at least one bit below the
    // last kept one, and whether anything is left below that.
    const int e0 = static_cast<int>(num.bitLength()) - static_cast<int>(den.bitLength()) - f.precision - 2;
    const Big n = e0 < 0 ? shiftedLeft(num, static_cast<std::size_t>(-e0)) : num;
    const Big d = e0 > 0 ? shiftedLeft(den, static_cast<std::size_t>(e0)) : den;
    const Division q = divideSmallQuotient(n, d);
    int bits = 0;
    for (std::uint64_t t = q.quotient; t != 0; t >>= 1) ++bits;
    int drop = bits - f.precision;  // 1 or 2
    int e = e0 + drop;
    if (e < f.minUlpExponent) {  // subnormal: fewer bits kept
        drop += f.minUlpExponent - e;
        e = f.minUlpExponent;
    }
    std::uint64_t kept = drop >= 64 ? 0 : q.quotient >> drop;
    const bool roundBit = drop - 1 < 64 && ((q.quotient >> (drop - 1)) & 1) != 0;
    const bool below = q.remainder || (drop - 1 > 0 && (drop - 1 >= 64 || (q.quotient & ((std::uint64_t{1} << (drop - 1)) - 1)) != 0));
    if (roundBit && (below || (kept & 1) != 0)) ++kept;
    if (kept == std::uint64_t{1} << f.precision) {
        kept >>= 1;
        ++e;
    }
    r.significand = kept;
    r.exponent = e;
    if (kept != 0) {
        int keptBits = 0;
        for (std::uint64_t t = kept; t != 0; t >>= 1) ++keptBits;
        r.beyond = keptBits + e > f.maxExponent;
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

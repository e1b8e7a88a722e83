// A caller that builds with GNU extensions has 128-bit integers among the integer types: they
// convert like the others, range-checked both ways, never wrapped into the store's long long.

#include <Quorvex/Core/DataStoreConvert.h>

#include <gtest/gtest.h>

#include <limits>

using Quorvex::Core::DataStore;
using Quorvex::Core::DataStoreConversionError;
using Quorvex::Core::FromStore;
using Quorvex::Core::ToStore;

namespace {

#if defined(__SIZEOF_INT128__) && !defined(__STRICT_ANSI__)
using Wide = __int128;
using UnsignedWide = unsigned __int128;
// The standard library counts __int128 as integral only outside strict ANSI mode, hence the
// condition above; without it this assertion would stop the build.
static_assert(std::is_integral_v<Wide>, "built with GNU extensions");

TEST(ConvertWide, ValuesALongLongHoldsRoundTrip) {
    constexpr long long kMin = std::numeric_limits<long long>::min();
    constexpr long long kMax = std::numeric_limits<long long>::max();
    // Both ends of long long and the values around the sign change; each must come back unchanged.
    for (const long long value : {kMin, -1LL, 0LL, kMax}) {
        EXPECT_EQ(ToStore(static_cast<Wide>(value)).ToInt(), value);
        EXPECT_TRUE(FromStore<Wide>(DataStore(value)) == static_cast<Wide>(value));
    }
    EXPECT_EQ(ToStore(static_cast<UnsignedWide>(kMax)).ToInt(), kMax);
    EXPECT_TRUE(FromStore<UnsignedWide>(DataStore(kMax)) == static_cast<UnsignedWide>(kMax));
}

TEST(ConvertWide, ValuesBeyondALongLongAreRefused) {
    // 2^63, one more than the largest long long.
    const Wide kBeyond = static_cast<Wide>(1) << 63;
    EXPECT_THROW(ToStore(kBeyond), DataStoreConversionError);
    // The low 64 bits of 2^70 are all zero, so a plain narrowing would store 0 without a sign of
    // trouble.
    EXPECT_THROW(ToStore(static_cast<Wide>(1) << 70), DataStoreConversionError);
    // -2^63 - 1, one below the smallest long long.
    EXPECT_THROW(ToStore(-kBeyond - 1), DataStoreConversionError);
    EXPECT_THROW(ToStore(static_cast<UnsignedWide>(kBeyond)), DataStoreConversionError);
    // All 128 bits are set; cut to 64 bits it would look like -1.
    EXPECT_THROW(ToStore(~static_cast<UnsignedWide>(0)), DataStoreConversionError);
    // Converted without a check, -1 would become 2^128 - 1.
    EXPECT_THROW(FromStore<UnsignedWide>(DataStore(-1)), DataStoreConversionError);
}
#endif

}  // namespace

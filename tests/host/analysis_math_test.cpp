// The analysis's own elementary functions and FFT, against the C library and a plain DFT in
// double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/portable_math.h"
#include "analysis/real_fft.h"

namespace vishost {
namespace {

struct MathCase {
    const char* name;
    double (*portable)(double);
    double (*reference)(double);
    double low, high; // arguments tried, spread over the range on a log or linear scale
    bool logScale;
};

void PrintTo(const MathCase& c, std::ostream* out) {
    *out << c.name;
}

class PortableMath : public testing::TestWithParam<MathCase> {};

// Within a few units in the last place of the C library's answer everywhere the analysis
// reaches (angles up to a few turns, decays, dB of powers from denormal to overflowing).
TEST_P(PortableMath, StaysWithinAFewUlpOfTheCLibrary) {
    const MathCase& c = GetParam();
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const double t = spread(random);
        const double x = c.logScale
                             ? std::exp(std::log(c.low) + (std::log(c.high) - std::log(c.low)) * t)
                             : c.low + (c.high - c.low) * t;
        const double want = c.reference(x);
        const double got = c.portable(x);
        // Near a zero of cos or sin, or of log at 1, the error is absolute, not relative.
        const double scale = std::max(std::fabs(want), c.logScale ? 1e-300 : 1e-9);
        ASSERT_LE(std::fabs(got - want), 4 * std::numeric_limits<double>::epsilon() * scale)
            << c.name << "(" << x << ") = " << got << ", not " << want;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Functions, PortableMath,
    testing::Values(
        MathCase{"cos", portable::cos, [](double x) { return std::cos(x); }, -40.0, 40.0, false},
        MathCase{"sin", portable::sin, [](double x) { return std::sin(x); }, -40.0, 40.0, false},
        MathCase{"exp", portable::exp, [](double x) { return std::exp(x); }, -700.0, 700.0, false},
        MathCase{"log", portable::log, [](double x) { return std::log(x); }, 1e-310, 1e300, true},
        MathCase{"log2", portable::log2, [](double x) { return std::log2(x); }, 1e-310, 1e300,
                 true},
        MathCase{"log10", portable::log10, [](double x) { return std::log10(x); }, 1e-310, 1e300,
                 true}),
    [](const testing::TestParamInfo<MathCase>& info) { return std::string(info.param.name); });

TEST(PortableMathEdges, ExactValuesAndOutOfDomainArguments) {
    for (int k = -1074; k <= 1023; k += 7) EXPECT_EQ(portable::log2(std::ldexp(1.0, k)), k);
    EXPECT_EQ(portable::exp(0.0), 1.0);
    EXPECT_EQ(portable::log(1.0), 0.0);
    EXPECT_EQ(portable::pow(1.0, 0.37), 1.0);
    EXPECT_EQ(portable::cos(0.0), 1.0);
    EXPECT_EQ(portable::sin(0.0), 0.0);
    EXPECT_EQ(portable::log(0.0), -HUGE_VAL);
    EXPECT_EQ(portable::log(HUGE_VAL), HUGE_VAL);
    EXPECT_TRUE(std::isnan(portable::log(-1.0)));
    EXPECT_TRUE(std::isnan(portable::log(std::nan(""))));
    EXPECT_EQ(portable::exp(800.0), HUGE_VAL);
    EXPECT_EQ(portable::exp(-800.0), 0.0);
    EXPECT_NEAR(portable::pow(800.0, 1.0 / 287), std::pow(800.0, 1.0 / 287), 1e-15);
}

// |X[k]|² of a plain DFT in double precision.
std::vector<double> dftPower(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t j = 0; j < n; ++j)
            sum += static_cast<double>(x[j]) *
                   std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(j * k % n) / n);
        power[k] = std::norm(sum);
    }
    return power;
}

class RealFftSizes : public testing::TestWithParam<int> {};

// Every bin, DC and Nyquist included, against the DFT: noise and a tone between bins, whose
// leakage spans 100 dB, so a wrong twiddle or a mixed-up bin order shows.
TEST_P(RealFftSizes, PowerMatchesAPlainDftInEveryBin) {
    const int n = GetParam();
    RealFft fft(n);
    ASSERT_EQ(fft.size(), n);
    std::mt19937 random(n);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        x[j] = static_cast<float>(0.9 * std::cos(2 * std::numbers::pi * 5.3 * j / n) + 0.2) +
               noise(random);
    std::copy(x.begin(), x.end(), fft.input());
    std::vector<float> power(static_cast<std::size_t>(n / 2 + 1));
    fft.powerSpectrum(power.data());

    EXPECT_TRUE(std::equal(x.begin(), x.end(), fft.input())) << "the input changed";
    const auto want = dftPower(x);
    const double peak = *std::max_element(want.begin(), want.end());
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_NEAR(power[k], want[k], 1e-5 * peak + 1e-3 * want[k]) << "bin " << k;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFftSizes, testing::Values(32, 256, 1024, 4096));

TEST(RealFftSetup, RefusesSizesItCannotTransform) {
    for (int size : {0, 16, 31, 48, 1023, 7 * 32, -1024})
        EXPECT_THROW(RealFft{size}, std::invalid_argument) << size;
}

} // namespace
} // namespace vishost

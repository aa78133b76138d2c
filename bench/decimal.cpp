// Decimal arithmetic on prices and quantities of everyday size.
#include <benchmark/benchmark.h>

#include <string>

#include "util/decimal.hpp"
#include "util/numfmt.hpp"

namespace {

using kx::util::Decimal;

// Times one decimal operation per benchmark, with operands picked to make each do a particular
// kind of work. The operands are built before the timed loop, here or at the top of the function,
// except where parsing or conversion is itself the subject. Each result goes through
// DoNotOptimize, without which the compiler could drop the unused arithmetic.
const Decimal kPrice("4500.25");
const Decimal kQty("12.5");
const Decimal kTick("0.25");
const Decimal kCents("0.01");

void BM_Add(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kPrice + kQty);
}
BENCHMARK(BM_Add);

void BM_AddRounded(benchmark::State& state) {
    // Three decimal places meet nine, so the operands must be aligned first; the exact sum,
    // 1234567.891123456, has 16 digits.
    const Decimal a("1234567.891"), b("0.000123456");
    for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_AddRounded);

void BM_Mul(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kPrice * kQty);
}
BENCHMARK(BM_Mul);

void BM_DivExact(benchmark::State& state) {
    // Comes out whole: 4500.25 / 0.25 = 18001.
    for (auto _ : state) benchmark::DoNotOptimize(kPrice / kTick);
}
BENCHMARK(BM_DivExact);

void BM_DivInexact(benchmark::State& state) {
    // 4500.25 / 3 = 1500.08333... never ends, so the division has to stop at its precision and
    // round.
    const Decimal three(3);
    for (auto _ : state) benchmark::DoNotOptimize(kPrice / three);
}
BENCHMARK(BM_DivInexact);

void BM_Quantize(benchmark::State& state) {
    const Decimal v("4500.1234");
    for (auto _ : state) benchmark::DoNotOptimize(v.quantize(kCents));
}
BENCHMARK(BM_Quantize);

void BM_RemainderNear(benchmark::State& state) {
    // The nearest multiple of 0.25 is 4500.25, above the value, so the remainder is -0.12 and not
    // 0.13.
    const Decimal v("4500.13");
    for (auto _ : state) benchmark::DoNotOptimize(v.remainderNear(kTick));
}
BENCHMARK(BM_RemainderNear);

void BM_Compare(benchmark::State& state) {
    // Equal to kPrice in value but written with one more zero: no leading digit settles the
    // comparison, and the answer is false.
    const Decimal v("4500.250");
    for (auto _ : state) benchmark::DoNotOptimize(v < kPrice);
}
BENCHMARK(BM_Compare);

void BM_Parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Decimal(std::string_view("4500.25")));
}
BENCHMARK(BM_Parse);

void BM_FromShortest(benchmark::State& state) {
    double v = 4500.13;
    for (auto _ : state) benchmark::DoNotOptimize(Decimal::fromShortest(v));
}
BENCHMARK(BM_FromShortest);

void BM_ToString(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kPrice.toString());
}
BENCHMARK(BM_ToString);

void BM_PowFractional(benchmark::State& state) {
    // The exponent is not whole, so repeated multiplication alone cannot give the result, about
    // 1.0372.
    const Decimal x("1.0001"), y("365.5");
    for (auto _ : state) benchmark::DoNotOptimize(x.pow(y));
}
BENCHMARK(BM_PowFractional);

// Operands far from everyday sizes: a tiny exponent, a base a hair from one,
// the longest number text, and one refused for its length.
void BM_PowTinyExponent(benchmark::State& state) {
    const Decimal x("2.502"), y("1E-20000000");
    for (auto _ : state) benchmark::DoNotOptimize(x.pow(y));
}
BENCHMARK(BM_PowTinyExponent);

void BM_PowNearOne(benchmark::State& state) {
    // Needs a logarithm that keeps the last digit of x: taken as ln 1 = 0, the answer would
    // collapse to 1.
    const Decimal x("1.0000000000000000000001"), y("1E+22");
    for (auto _ : state) benchmark::DoNotOptimize(x.pow(y));
}
BENCHMARK(BM_PowNearOne);

void BM_ParseLongest(benchmark::State& state) {
    const std::string text(kx::util::DECIMAL_MAX_DIGITS, '7');
    for (auto _ : state) benchmark::DoNotOptimize(Decimal(text));
}
BENCHMARK(BM_ParseLongest);

void BM_ParseTooLong(benchmark::State& state) {
    // If the refusal came only after reading the digits, the time would grow with this length;
    // BM_ParseLongest gives the scale.
    const std::string text(1'000'000, '7');
    Decimal out;
    for (auto _ : state) benchmark::DoNotOptimize(Decimal::tryParse(text, out));
}
BENCHMARK(BM_ParseTooLong);

void BM_FormatDecimal(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx::util::formatNumber(kPrice, ",.2f"));
}
BENCHMARK(BM_FormatDecimal);

void BM_FormatDouble(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx::util::formatNumber(1234.5678, ",.2f"));
}
BENCHMARK(BM_FormatDouble);

}  // namespace

"""Python's decimal module (the C implementation) on the operations of bench_decimal.

Prints one line per operation: "<benchmark name> <nanoseconds per operation>",
the cost of the call around it taken off.
"""
import decimal
import timeit

ctx = decimal.Context(prec=10, rounding=decimal.ROUND_HALF_EVEN)
decimal.setcontext(ctx)
D = decimal.Decimal
price, qty, tick, cents = D("4500.25"), D("12.5"), D("0.25"), D("0.01")
a, b = D("1234567.891"), D("0.000123456")
three, v4, v13, v250 = D(3), D("4500.1234"), D("4500.13"), D("4500.250")
x, y = D("1.0001"), D("365.5")

CASES = {
    "BM_Add": lambda: price + qty,
    "BM_AddRounded": lambda: a + b,
    "BM_Mul": lambda: price * qty,
    "BM_DivExact": lambda: price / tick,
    "BM_DivInexact": lambda: price / three,
    "BM_Quantize": lambda: v4.quantize(cents),
    "BM_RemainderNear": lambda: v13.remainder_near(tick),
    "BM_Compare": lambda: v250 < price,
    "BM_Parse": lambda: D("4500.25"),
    "BM_FromShortest": lambda: D(repr(4500.13)),
    "BM_ToString": lambda: str(price),
    "BM_PowFractional": lambda: x ** y,
}



def best_ns(fn):
    timer = timeit.Timer(fn)
    loops, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=loops)) / loops * 1e9


# The cost of calling a lambda is not the operation's.
call = best_ns(lambda: None)
for name, fn in CASES.items():
    print(f"{name} {max(best_ns(fn) - call, 0.1):.1f}")

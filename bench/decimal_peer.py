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


def loops_for(fn, seconds=0.005):
    """Calls of `fn` that take about `seconds`: one short timing."""
    timer = timeit.Timer(fn)
    loops = 1
    while timer.timeit(number=loops) < seconds:
        loops *= 2
    return loops


def measure(cases, rounds=60):
    """Nanoseconds per call of each case, the cost of calling a lambda taken off.

    Each round times the empty lambda and then every case, in turn, so a busy
    spell of the machine falls on all of them alike; the fastest round of each
    is kept, and the fastest round of the empty lambda is its baseline.
    """
    call = lambda: None
    timed = {"": call, **cases}
    plan = {name: (timeit.Timer(fn), loops_for(fn)) for name, fn in timed.items()}
    best = {name: float("inf") for name in timed}
    for _ in range(rounds):
        for name, (timer, loops) in plan.items():
            best[name] = min(best[name], timer.timeit(number=loops) / loops * 1e9)
    base = best.pop("")
    return {name: ns - base for name, ns in best.items()}


for name, ns in measure(CASES).items():
    print(f"{name} {max(ns, 0.1):.1f}")

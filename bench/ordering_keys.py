# Ordering keys past a list's end, as the runner's `add` makes them, for the
# bench folders' generators.
DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def after(key):
    """The key after `key` with no upper bound: the run of "z", one digit
    more than the run is long (at most eight), one up in the last digit."""
    run = len(key) - len(key.lstrip("z"))
    width = min(run + min(run, 7) + 1, len(key) + 1)
    out = list(key[:width].ljust(width, "0"))
    for i in reversed(range(width)):
        d = DIGITS.index(out[i])
        if d < 61:
            out[i] = DIGITS[d + 1]
            break
        out[i] = "0"
    return "".join(out).rstrip("0")


def after_as_once(key):
    """As keys were made before they grew with the logarithm of their
    count: one digit changed after the run of "z"."""
    z = len(key) - len(key.lstrip("z"))
    return key + "1" if z == len(key) else "z" * z + DIGITS[DIGITS.index(key[z]) + 1]

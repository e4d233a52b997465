# Run from the repository root: python3 tools/gen_cp932_tables.py core/cp932_tables.inc
"""Writes the code page 932 tables from the system's iconv "CP932" converter (glibc).

The decode table takes every double-byte pair as the converter decodes it, except the user-defined
rows 0xF0-0xF9, which are laid out linearly on U+E000-U+E757 whatever the converter does. For every
character that several pairs decode to, the preference list holds the code the converter's encoder
picks. Single bytes are not tabled: the codec maps them by rule. What the converter does that the
tables do not follow is printed on standard error.
"""

import ctypes
import ctypes.util
import sys

LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
USER_LEADS = range(0xF0, 0xFA)
# The single bytes as the codec maps them by rule.
SINGLE_BYTES = {b: b for b in range(0x80)}
SINGLE_BYTES.update({b: 0xFF61 + b - 0xA1 for b in range(0xA1, 0xE0)})
SINGLE_BYTES.update({0x80: 0x0080, 0xA0: 0xF8F0, 0xFD: 0xF8F1, 0xFE: 0xF8F2, 0xFF: 0xF8F3})
PER_LINE = 12

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
_FAILED = ctypes.c_size_t(-1).value


class Converter:
    def __init__(self, to_code, from_code):
        self.cd = _libc.iconv_open(to_code.encode(), from_code.encode())
        if self.cd in (None, _FAILED):
            sys.exit(f"iconv_open({to_code!r}, {from_code!r}) failed")

    def convert(self, data):
        """Returns the output bytes when the whole input converts in one go, else None."""
        _libc.iconv(self.cd, None, None, None, None)
        src = ctypes.create_string_buffer(data, len(data))
        dst = ctypes.create_string_buffer(16)
        src_ptr = ctypes.c_void_p(ctypes.addressof(src))
        dst_ptr = ctypes.c_void_p(ctypes.addressof(dst))
        src_left = ctypes.c_size_t(len(data))
        dst_left = ctypes.c_size_t(len(dst))
        result = _libc.iconv(self.cd, ctypes.byref(src_ptr), ctypes.byref(src_left),
                             ctypes.byref(dst_ptr), ctypes.byref(dst_left))
        if result == _FAILED or src_left.value != 0:
            return None
        return dst.raw[: len(dst) - dst_left.value]


def units(utf16):
    return [int.from_bytes(utf16[i : i + 2], "little") for i in range(0, len(utf16), 2)]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: python3 tools/gen_cp932_tables.py core/cp932_tables.inc")
    decoder = Converter("UTF-16LE", "CP932")
    encoder = Converter("CP932", "UTF-16LE")
    notes = []

    for byte, unit in sorted(SINGLE_BYTES.items()):
        got = decoder.convert(bytes([byte]))
        if got is None:
            notes.append(f"decoder refuses the single byte 0x{byte:02X}, here U+{unit:04X}")
        elif units(got) != [unit]:
            notes.append(f"decoder gives {units(got)} for the single byte 0x{byte:02X}")
        got = encoder.convert(unit.to_bytes(2, "little"))
        if got != bytes([byte]):
            was = f"0x{got.hex().upper()}" if got is not None else "refused"
            notes.append(f"encoder gives {was} for U+{unit:04X}, here 0x{byte:02X}")

    table = {}
    for lead in LEADS:
        for trail in TRAILS:
            code = lead << 8 | trail
            got = decoder.convert(bytes([lead, trail]))
            unit = 0
            if got is not None:
                if len(got) != 2:
                    sys.exit(f"0x{code:04X} decodes to {len(got) // 2} units")
                unit = units(got)[0]
                if unit == 0 or unit in SINGLE_BYTES.values():
                    sys.exit(f"0x{code:04X} decodes to U+{unit:04X}, a single byte's unit")
            if lead in USER_LEADS:
                rule = 0xE000 + (lead - 0xF0) * len(TRAILS) + TRAILS.index(trail)
                if unit != rule:
                    was = f"U+{unit:04X}" if unit else "unmapped"
                    notes.append(f"user area 0x{code:04X}: decoder {was}, table U+{rule:04X}")
                unit = rule
            table[code] = unit

    codes_of = {}
    for code in sorted(table):
        if table[code]:
            codes_of.setdefault(table[code], []).append(code)

    preferred = {}
    for unit, codes in sorted(codes_of.items()):
        got = encoder.convert(unit.to_bytes(2, "little"))
        pick = int.from_bytes(got, "big") if got else None
        if len(codes) > 1:
            if pick not in codes:
                sys.exit(f"encoder picks {pick} for U+{unit:04X}, none of its pairs")
            preferred[unit] = pick
        elif pick != codes[0]:
            was = f"0x{pick:X}" if pick is not None else "refused"
            notes.append(f"encoder gives {was} for U+{unit:04X}, table 0x{codes[0]:04X}")

    extras = []
    for unit in range(0x10000):
        if 0xD800 <= unit < 0xE000 or unit in codes_of or unit in SINGLE_BYTES.values():
            continue
        got = encoder.convert(unit.to_bytes(2, "little"))
        if got is not None:
            extras.append(f"U+{unit:04X}->0x{got.hex().upper()}")
    if extras:
        notes.append(f"encoder's one-way extras, refused here ({len(extras)}): " + " ".join(extras))

    lines = [
        "// Generated by tools/gen_cp932_tables.py from the system's CP932 converter; do not edit.",
        "// clang-format off",
        "",
        "// The unit of each double-byte pair, one row per lead byte (0x81-0x9F, 0xE0-0xFC), one",
        "// column per trail byte (0x40-0x7E, 0x80-0xFC); 0 where the pair is unmapped.",
        f"inline constexpr uint16_t kPairUnits[{len(LEADS)}][{len(TRAILS)}] = {{",
    ]
    for lead in LEADS:
        lines.append(f"  {{  // 0x{lead:02X}")
        row = [f"0x{table[lead << 8 | trail]:04X}," for trail in TRAILS]
        for start in range(0, len(row), PER_LINE):
            lines.append("    " + " ".join(row[start : start + PER_LINE]))
        lines.append("  },")
    lines.append("};")
    lines += [
        "",
        "// {unit, code} for each unit that several pairs decode to: the pair the system encoder",
        "// picks, the others decode only.",
        f"inline constexpr uint16_t kPreferredCodes[{len(preferred)}][2] = {{",
    ]
    items = [f"{{0x{unit:04X}, 0x{code:04X}}}," for unit, code in sorted(preferred.items())]
    for start in range(0, len(items), 5):
        lines.append("  " + " ".join(items[start : start + 5]))
    lines += ["};", "", "// clang-format on", ""]

    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines))

    mapped = sum(1 for unit in table.values() if unit)
    dup_codes = sum(len(c) for c in codes_of.values() if len(c) > 1)
    print(f"{mapped} pairs mapped, {len(codes_of)} units, {len(preferred)} units with several"
          f" codes ({dup_codes} codes)", file=sys.stderr)
    for note in notes:
        print(note, file=sys.stderr)


if __name__ == "__main__":
    main()

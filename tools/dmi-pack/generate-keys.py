#!/usr/bin/env python3
"""Writes DMBuiltInKeys.h: the substitution tables and default keys shared by
Core and dmi-pack. Run once; the output is committed. The seed is fixed so the
same tables come out on every machine."""
import random
import sys

SEED = 0x51A90DB


def c_bytes(values, indent="    "):
    lines, row = [], []
    for v in values:
        row.append("0x%02x" % v)
        if len(row) == 12:
            lines.append(indent + ", ".join(row) + ",")
            row = []
    if row:
        lines.append(indent + ", ".join(row) + ",")
    return "\n".join(lines)


def main(out):
    rng = random.Random(SEED)
    pass1 = list(range(33, 127))
    pass2 = list(range(33, 127))
    rng.shuffle(pass1)
    rng.shuffle(pass2)
    mix1 = [rng.randrange(1, 256) for _ in range(8)]
    mix2 = [rng.randrange(1, 256) for _ in range(7)]
    des = [rng.randrange(0, 256) for _ in range(24)]
    rc4 = [rng.randrange(0, 256) for _ in range(16)]
    text = f"""// Built-in tables and keys of the model database, shared by Core and dmi-pack.
// Generated once by tools/dmi-pack/generate-keys.py (seed {SEED:#x}); these are
// build settings: change them here and rebuild both Core and the databases.
#pragma once

#include <array>
#include <cstdint>

// Substitution tables for bytes 33..126; each holds every code of that range once.
inline constexpr std::array<std::uint8_t, 94> kDMPass1 = {{
{c_bytes(pass1)}
}};  // used at odd positions
inline constexpr std::array<std::uint8_t, 94> kDMPass2 = {{
{c_bytes(pass2)}
}};  // used at even positions

// Default keys of the keyed mixing filter (8 and 7 bytes).
inline constexpr std::array<std::uint8_t, 8> kDMDefaultMixKey1 = {{
{c_bytes(mix1)}
}};
inline constexpr std::array<std::uint8_t, 7> kDMDefaultMixKey2 = {{
{c_bytes(mix2)}
}};

// Triple-DES key (24 bytes) naming the files of directory tables.
inline constexpr std::array<std::uint8_t, 24> kDMDirectoryDESKey = {{
{c_bytes(des)}
}};
// RC4 key (16 bytes) enciphering the documents of directory tables.
inline constexpr std::array<std::uint8_t, 16> kDMDirectoryRC4Key = {{
{c_bytes(rc4)}
}};

"""
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "DMBuiltInKeys.h")

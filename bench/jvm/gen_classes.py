#!/usr/bin/env python3
"""Writes the Java sources of the classes LoadMany loads: for each of JARS jars,
PER_JAR classes net.minecraft.gen.l{i}.p{k % 10}.C{k}, each with a few fields,
a static initialiser and some methods, so that each class file is a couple of
kilobytes, as a game's classes are.

    gen_classes.py OUT_DIR JARS PER_JAR
"""
import os
import sys

TEMPLATE = """package net.minecraft.gen.l{l}.p{p};

public class C{k} {{
    public static final long SEED;
    private static final int[] TABLE = new int[{size}];
    private final String name;
    private int state;
    private double weight;

    static {{
        long s = {k}L * 31 + {l};
        for (int i = 0; i < TABLE.length; i++) {{
            s = s * 6364136223846793005L + 1442695040888963407L;
            TABLE[i] = (int) (s >>> 33);
        }}
        SEED = s & 0xFFFF;
    }}

    public C{k}(String name) {{
        this.name = name;
        this.state = name.hashCode() ^ TABLE[0];
    }}

    public int step(int input) {{
        int x = state;
        for (int i = 0; i < TABLE.length; i++) {{
            x = (x * 31) ^ TABLE[i] ^ input;
            if ((x & 1) == 0) {{
                weight += 0.5;
            }} else {{
                weight -= 0.25;
            }}
        }}
        state = x;
        return x;
    }}

    public String describe() {{
        StringBuilder b = new StringBuilder(name);
        b.append('#').append(state).append('/').append(weight);
        switch (state & 3) {{
            case 0: b.append(" north"); break;
            case 1: b.append(" east"); break;
            case 2: b.append(" south"); break;
            default: b.append(" west");
        }}
        return b.toString();
    }}

    @Override
    public String toString() {{
        return describe();
    }}
}}
"""


def main():
    out, jars, per_jar = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    for l in range(jars):
        for k in range(per_jar):
            p = k % 10
            d = os.path.join(out, "l%d" % l, "net", "minecraft", "gen", "l%d" % l, "p%d" % p)
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "C%d.java" % k), "w", encoding="utf-8") as f:
                f.write(TEMPLATE.format(l=l, p=p, k=k, size=8 + k % 24))


main()
